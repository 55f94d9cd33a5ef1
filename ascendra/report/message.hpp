// The report as an e-mail message, built with the module's MIMEMultipart and
// MIMEText as they are bound at the moment of the call.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// MIMEMultipart("alternative") with the headers From, To and Subject, set in
// that order, and one text/html part holding `body` in UTF-8. The addresses
// are exact strs already checked for header use; smtplib takes the envelope
// from these same headers.
[[nodiscard]] capi::Owned build_message(const Module& module, capi::Borrowed from_addr, capi::Borrowed to_addr,
                                        capi::Borrowed subject, capi::Borrowed body);

}  // namespace ascendra::report
