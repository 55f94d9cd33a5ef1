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
    capi::Owned timeout;   // ASCENDRA_SMTP_TIMEOUT in seconds (int or float, 0.1 to 3600), 30 when unset
};

// A value as an error or a failure line quotes it: its repr, of at most its
// first 200 characters, with "..." after it when it was longer.
[[nodiscard]] capi::Owned echoed(capi::Borrowed value);

// Reads the SMTP settings now. Missing or malformed ones raise RuntimeError
// whose text names every missing setting, or the malformed one (never a
// value, which may be the password; a CA file's path is named).
[[nodiscard]] SmtpSettings smtp_settings(const Module& module);

// `problem` (why there is no sender), followed by the required SMTP settings
// that are missing too, so that one line names everything the user must set.
[[nodiscard]] capi::Owned with_missing_settings(const Module& module, capi::Borrowed problem);

}  // namespace ascendra::report
