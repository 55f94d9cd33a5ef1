// Submission of the report over SMTP with STARTTLS, and the one status line
// that tells the user how it went.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// The message and its envelope: one sender and one recipient address.
struct Envelope {
    capi::Borrowed message;
    capi::Borrowed sender;
    capi::Borrowed recipient;
};

// Submits the message with the SMTP settings read now and prints
// "Email sent successfully." or "Failed to send email: " with the reason.
// Errors of the Exception family up to and including the submission are
// reported that way; the connection, once opened, is closed with QUIT after
// either line. A QUIT that fails changes nothing of the line: the socket is
// closed and the call returns. An interruption (KeyboardInterrupt and the
// like) closes the connection and propagates.
// ASCENDRA_SMTP_TIMEOUT bounds the whole delivery, and QUIT once more.
void deliver(const Module& module, const Envelope& envelope);

// Prints "Failed to send email: " followed by `reason`.
void print_failure(const Module& module, capi::Borrowed reason);

}  // namespace ascendra::report
