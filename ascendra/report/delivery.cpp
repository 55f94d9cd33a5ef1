#include "ascendra/report/delivery.hpp"

#include "ascendra/report/settings.hpp"

#include <string_view>
#include <utility>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr std::string_view kSent = "Email sent successfully.";
constexpr std::string_view kFailed = "Failed to send email: ";
constexpr std::string_view kPasswordMask = "********";

enum class Stage { prepare, connect, starttls, login, send };

// One delivery attempt: how far it got, and what the close and the failure
// report need to know afterwards.
struct Attempt {
    Stage stage = Stage::prepare;
    Owned connection;  // the smtplib.SMTP object, once its constructor returned
    Owned password;    // kept out of every line printed
    Owned timeout;     // seconds, for the line that reports a silent server
};

void submit(const Module& module, Borrowed message, Attempt& attempt) {
    SmtpSettings settings = smtp_settings(module);
    attempt.password = std::move(settings.password);
    attempt.timeout = std::move(settings.timeout);

    // Verifies the server's certificate and host name before the password is
    // sent: starttls() without a context would accept anyone in the middle.
    Owned ssl = capi::import(module.name(Name::ssl));
    Owned create_context = capi::getattr(ssl, module.name(Name::create_default_context));
    Owned context = capi::call_with_keyword(create_context, module.name(Name::cafile), settings.cafile);

    attempt.stage = Stage::connect;
    Owned smtp = module.global_attribute(Name::smtplib, Name::SMTP);
    // Without a time-out a server that accepts and never answers would hold
    // the session (and the host) forever.
    attempt.connection =
        capi::call_with_keyword(smtp, module.name(Name::timeout), attempt.timeout, settings.server, settings.port);

    attempt.stage = Stage::starttls;
    Owned starttls = capi::getattr(attempt.connection, module.name(Name::starttls));
    capi::discard(capi::call_with_keyword(starttls, module.name(Name::context), context));

    attempt.stage = Stage::login;
    capi::discard(capi::call_method(attempt.connection, module.name(Name::login), settings.username, attempt.password));

    attempt.stage = Stage::send;
    capi::discard(capi::call_method(attempt.connection, module.name(Name::send_message), message));
}

// The error's text with every occurrence of the password masked.
Owned masked(Owned text, Borrowed password) {
    if (!password || !PyUnicode_Check(password.get()) || PyUnicode_GetLength(password.get()) == 0) return text;
    if (capi::check_status(PyUnicode_Contains(text.get(), password.get())) == 0) return text;
    Owned mask = capi::text(kPasswordMask);
    return capi::check(PyUnicode_Replace(text.get(), password.get(), mask.get(), -1));
}

// Whether `error` is a time-out, or smtplib's report of a connection that it
// closed because of one (SMTPServerDisconnected raised while handling it).
bool timed_out(Borrowed error) {
    if (PyErr_GivenExceptionMatches(error.get(), PyExc_TimeoutError)) return true;
    Owned context = Owned::steal(PyException_GetContext(error.get()));
    return context && PyErr_GivenExceptionMatches(context.get(), PyExc_TimeoutError);
}

Owned failure_reason(Borrowed error, const Attempt& attempt) {
    if (attempt.timeout && attempt.stage != Stage::prepare && timed_out(error)) {
        return capi::check(PyUnicode_FromFormat("the server did not answer within %S seconds (ASCENDRA_SMTP_TIMEOUT)",
                                                attempt.timeout.get()));
    }
    // An encoding error of the login quotes a character of the credentials
    // and its position: say what went wrong without it.
    if (attempt.stage == Stage::login && PyErr_GivenExceptionMatches(error.get(), PyExc_UnicodeError)) {
        return capi::text("the user name or password holds characters that the login cannot send");
    }
    return masked(capi::str(error), attempt.password);
}

// The status line; errors of the Exception family become the failure line.
Owned status_line(const Module& module, Borrowed message, Attempt& attempt) {
    try {
        submit(module, message, attempt);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        capi::PendingError error;
        Owned reason = failure_reason(error.exception(), attempt);
        Owned prefix = capi::text(kFailed);
        return capi::check(PyUnicode_Concat(prefix.get(), reason.get()));
    }
    return capi::text(kSent);
}

void print_line(const Module& module, Borrowed line) {
    Owned print = module.global(Name::print);
    capi::discard(capi::call(print, line));
}

// Whether the connection can still carry a QUIT. A failed TLS handshake or a
// dropped connection leaves smtplib's socket closed, where QUIT could only
// fail; an object without smtplib's `sock` is left to its own quit().
bool still_connected(const Module& module, Borrowed connection) {
    Owned socket = capi::getattr_or_null(connection, module.name(Name::sock));
    if (!socket) return true;
    if (socket.borrow().is_none()) return false;
    Owned descriptor = capi::call_method(socket, module.name(Name::fileno));
    Owned closed = capi::integer(-1);
    return !capi::equals(descriptor, closed);
}

// After the status line: QUIT, whose errors propagate; a connection that is
// already gone is only released.
void finish(const Module& module, Borrowed connection) {
    const Name farewell = still_connected(module, connection) ? Name::quit : Name::close;
    capi::discard(capi::call_method(connection, module.name(farewell)));
}

// On an interruption: release the socket without waiting on the server; the
// interruption, not a failure of this close, is what the caller must see.
void close_quietly(const Module& module, Borrowed connection) {
    try {
        capi::discard(capi::call_method(connection, module.name(Name::close)));
    } catch (const capi::PythonError&) {
        PyErr_Clear();
    }
}

}  // namespace

void deliver(const Module& module, Borrowed message) {
    Attempt attempt;
    try {
        Owned line = status_line(module, message, attempt);
        print_line(module, line);
    } catch (const capi::PythonError&) {
        capi::PendingError pending;
        if (attempt.connection) {
            if (PyErr_GivenExceptionMatches(pending.exception().get(), PyExc_Exception)) {
                finish(module, attempt.connection);
            } else {
                close_quietly(module, attempt.connection);
            }
        }
        pending.restore_and_throw();
    }
    if (attempt.connection) finish(module, attempt.connection);
}

void print_failure(const Module& module, Borrowed reason) {
    Owned prefix = capi::text(kFailed);
    Owned line = capi::check(PyUnicode_Concat(prefix.get(), reason.get()));
    print_line(module, line);
}

}  // namespace ascendra::report
