// The report as an e-mail message, built with the module's MIMEMultipart and
// MIMEText as they are bound at the moment of the call.
#pragma once

#include "ascendra/module_state.hpp"
#include "ascendra/report/address.hpp"

namespace ascendra::report {

// MIMEMultipart("alternative") with the headers From, To, Subject, Date and
// Message-ID, set in that order, and one text/html part holding `body` in
// UTF-8. Both are made with the e-mail package's SMTP policy, whose header
// registry encodes a non-ASCII display name alone (never the address) and
// which smtplib can turn into its SMTPUTF8 form.
[[nodiscard]] capi::Owned build_message(const Module& module, const Mailbox& sender, const Mailbox& recipient,
                                        capi::Borrowed subject, capi::Borrowed body);

}  // namespace ascendra::report
