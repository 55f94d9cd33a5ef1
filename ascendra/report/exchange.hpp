// The SMTP class one delivery connects with: the module's smtplib.SMTP as it
// is bound at the call, given a deadline for the whole exchange, a bound on
// each reply, and a login that tries a password once and sends it in UTF-8.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// What ended an exchange early, besides the server's own answers.
enum class Overrun { none, time, size };

// The class to call for one delivery, and what it keeps of it.
//
// smtplib gives its socket a time-out per read, so a server that trickles a
// line at a time (or a byte at a time) can hold the session for ever, and it
// collects a multi-line reply without limit. Its replies are all read in
// SMTP.getreply(), also the greeting, which the constructor reads; so the
// delivery connects through a subclass, made at each call of whatever
// smtplib.SMTP is bound then, whose getreply() reads with a deadline for the
// whole delivery (the socket's time-out set to the time left before every
// read) and refuses a reply beyond 64 KiB. It replaces smtplib's reader, not
// wraps it, since the per-read time-out sits inside the file smtplib makes.
// The same class overrides auth(): smtplib's login goes on to the next
// mechanism after a 535, so that one wrong password counts as two or three
// failed logins, and it sends credentials in ASCII where PLAIN is UTF-8.
//
// A bound SMTP that is no class, or one that cannot be subclassed, is called
// as it is (its own time-outs apply).
struct Exchange {
    capi::Owned smtp_class;  // what to call with (server, port, timeout=...)
    capi::Owned state;       // the subclass's record of the delivery (a dict), or null
};

// The class for one delivery whose settings give it `seconds` (an int or a
// float) in all; the clock starts now.
[[nodiscard]] Exchange bounded_smtp(const Module& module, capi::Borrowed smtp, capi::Borrowed seconds);

// Gives the exchange its `seconds` anew from now (for QUIT, after a delivery
// that may have used them up).
void restart_deadline(const Module& module, const Exchange& exchange);

// Whether the deadline or the reply bound ended the exchange.
[[nodiscard]] Overrun overrun(const Module& module, const Exchange& exchange);

// Whether the server's greeting was being read (the connection was made).
[[nodiscard]] bool connected(const Module& module, const Exchange& exchange);

// The base64 of `data` (bytes) as ASCII text without a line end, as AUTH
// sends each of its messages.
[[nodiscard]] capi::Owned base64_text(const Module& module, capi::Borrowed data);

// "\0user\0password" from the two as UTF-8 bytes: PLAIN's one message (RFC 4616).
[[nodiscard]] capi::Owned plain_message(capi::Borrowed user, capi::Borrowed password);

}  // namespace ascendra::report
