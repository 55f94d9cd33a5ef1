// The report e-mail's delivery settings, read from the environment (through
// the module's `os`) at every call and never built into the module. A setting
// that is unset or empty counts as missing.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// The support address (ASCENDRA_SUPPORT_ADDRESS): the default sender of the
// report and the sender live play passes. None when the setting is missing.
[[nodiscard]] capi::Owned support_address(const Module& module);

// Where and as whom the report is submitted.
struct SmtpSettings {
    capi::Owned server;    // ASCENDRA_SMTP_SERVER, a host name
    capi::Owned port;      // ASCENDRA_SMTP_PORT as an int, 587 when unset
    capi::Owned username;  // ASCENDRA_SMTP_USERNAME
    capi::Owned password;  // ASCENDRA_SMTP_PASSWORD; never printed
    capi::Owned cafile;    // ASCENDRA_SMTP_CAFILE, or None for the system's trust store
};

// Reads the SMTP settings now. A missing or malformed one raises RuntimeError
// whose text names the setting (never its value, which may be the password).
[[nodiscard]] SmtpSettings smtp_settings(const Module& module);

}  // namespace ascendra::report
