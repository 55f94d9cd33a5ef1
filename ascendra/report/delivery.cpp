#include "ascendra/report/delivery.hpp"

#include "ascendra/report/exchange.hpp"
#include "ascendra/report/masking.hpp"
#include "ascendra/report/settings.hpp"

#include <string_view>
#include <utility>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr std::string_view kSent = "Email sent successfully.";
constexpr std::string_view kFailed = "Failed to send email: ";

enum class Stage { prepare, connect, starttls, login, send };

// One delivery attempt: how far it got, and what the close and the failure
// report need to know afterwards.
struct Attempt {
    Stage stage = Stage::prepare;
    Exchange exchange;  // the class connected with, and its deadline
    Owned connection;   // the smtplib.SMTP object, once its constructor returned
    Owned username;     // with the password, for the spellings of the AUTH exchange
    Owned password;     // kept out of every line printed
    Owned timeout;      // seconds, for the line that reports a silent server
};

// send_message returns the recipients that the server refused while it took
// others; each of them is a failure all the same.
void check_refusals(const Module& module, Borrowed refused) {
    if (!PyDict_Check(refused.get()) || PyDict_GET_SIZE(refused.get()) == 0) return;
    Owned smtplib = capi::import(module.name(Name::smtplib));
    Owned type = capi::getattr(smtplib, module.name(Name::SMTPRecipientsRefused));
    Owned error = capi::call(type, refused);
    PyErr_SetRaisedException(error.release());
    capi::throw_pending();
}

void submit(const Module& module, const Envelope& envelope, Attempt& attempt) {
    SmtpSettings settings = smtp_settings(module);
    attempt.username = Owned::incref(settings.username);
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
    // the session (and the host) forever. The socket's own time-out bounds
    // the connect; the exchange's deadline bounds everything from then on.
    attempt.exchange = bounded_smtp(module, smtp, attempt.timeout);
    attempt.connection = capi::call_with_keyword(attempt.exchange.smtp_class, module.name(Name::timeout),
                                                 attempt.timeout, settings.server, settings.port);

    attempt.stage = Stage::starttls;
    Owned starttls = capi::getattr(attempt.connection, module.name(Name::starttls));
    capi::discard(capi::call_with_keyword(starttls, module.name(Name::context), context));

    attempt.stage = Stage::login;
    capi::discard(capi::call_method(attempt.connection, module.name(Name::login), settings.username, attempt.password));

    // The envelope is the one checked mailbox each way, never what smtplib
    // would gather from the headers.
    attempt.stage = Stage::send;
    Owned recipients = capi::new_list();
    capi::append(recipients, envelope.recipient);
    Owned refused = capi::call_method(attempt.connection, module.name(Name::send_message), envelope.message,
                                      envelope.sender, recipients);
    check_refusals(module, refused);
}

// -- the failure line ------------------------------------------------------------

// Whether `error` is a time-out, or smtplib's report of a connection that it
// closed because of one (SMTPServerDisconnected raised while handling it).
bool timed_out(Borrowed error) {
    if (PyErr_GivenExceptionMatches(error.get(), PyExc_TimeoutError)) return true;
    Owned context = Owned::steal(PyException_GetContext(error.get()));
    return context && PyErr_GivenExceptionMatches(context.get(), PyExc_TimeoutError);
}

// What the exchange was waiting for at `stage`.
const char* awaited(const Module& module, const Attempt& attempt) {
    switch (attempt.stage) {
        case Stage::prepare:
        case Stage::connect: return connected(module, attempt.exchange) ? "the server's greeting" : "the connection";
        case Stage::starttls: return "the answer to STARTTLS";
        case Stage::login: return "the answer to the login";
        case Stage::send: return "the answer to the message";
    }
    return "the server";
}

bool is_smtp_error(const Module& module, Borrowed error, Name type_name) {
    Owned smtplib = capi::import(module.name(Name::smtplib));
    Owned type = capi::getattr(smtplib, module.name(type_name));
    return PyErr_GivenExceptionMatches(error.get(), type.get()) != 0;
}

// "recipient refused: <address>: (code, text)" for each refused recipient,
// the address cut at 200 characters.
Owned refused_recipients(const Module& module, Borrowed error) {
    Owned refused = capi::getattr(error, module.name(Name::recipients));
    if (!PyDict_Check(refused.get())) return capi::str(error);
    Owned parts = capi::new_list();
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(refused.get(), &position, &key, &value)) {
        Owned address = capi::str(Borrowed(key));
        if (PyUnicode_GET_LENGTH(address.get()) > 200) {
            Owned head = capi::check(PyUnicode_Substring(address.get(), 0, 200));
            address = capi::check(PyUnicode_FromFormat("%U...", head.get()));
        }
        capi::append(parts, capi::check(PyUnicode_FromFormat("%U: %R", address.get(), value)));
    }
    Owned separator = capi::text("; ");
    Owned joined = capi::check(PyUnicode_Join(separator.get(), parts.get()));
    return capi::check(PyUnicode_FromFormat("recipient refused: %U", joined.get()));
}

Owned failure_reason(const Module& module, Borrowed error, const Attempt& attempt) {
    if (attempt.stage != Stage::prepare) {
        const Overrun why = overrun(module, attempt.exchange);
        if (attempt.timeout && (why == Overrun::time || timed_out(error))) {
            return capi::check(
                PyUnicode_FromFormat("the delivery took longer than %S seconds (ASCENDRA_SMTP_TIMEOUT), waiting for %s",
                                     attempt.timeout.get(), awaited(module, attempt)));
        }
        if (why == Overrun::size) {
            return capi::check(PyUnicode_FromFormat("the server's reply was longer than %zd bytes, waiting for %s",
                                                    static_cast<Py_ssize_t>(64 * 1024), awaited(module, attempt)));
        }
    }
    // An encoding error of the login quotes a character of the credentials
    // and its position: say what went wrong without it.
    if (attempt.stage == Stage::login && PyErr_GivenExceptionMatches(error.get(), PyExc_UnicodeError)) {
        return capi::text("the user name or password holds characters that the login cannot send");
    }
    Owned text;
    if (attempt.stage == Stage::send && is_smtp_error(module, error, Name::SMTPRecipientsRefused)) {
        text = refused_recipients(module, error);
    } else if (attempt.stage == Stage::send && is_smtp_error(module, error, Name::SMTPSenderRefused)) {
        // SIZE makes a message that is too large fail at MAIL FROM already.
        Owned code = capi::getattr_or_null(error, module.name(Name::smtp_code));
        Owned too_large = capi::integer(552);
        Owned shown = capi::str(error);
        text = code && capi::equals(code, too_large)
                   ? capi::check(PyUnicode_FromFormat("the message is larger than the server accepts: %U", shown.get()))
                   : std::move(shown);
    } else {
        text = capi::str(error);
    }
    return masked(module, std::move(text), attempt.password, attempt.username);
}

// The status line; errors of the Exception family become the failure line.
Owned status_line(const Module& module, const Envelope& envelope, Attempt& attempt) {
    try {
        submit(module, envelope, attempt);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        capi::PendingError error;
        Owned reason = failure_reason(module, error.exception(), attempt);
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

// On an interruption, or after a failed QUIT: release the socket without
// waiting on the server. What the caller must see is not a failure of this
// close; an interruption of it is still one.
void close_quietly(const Module& module, Borrowed connection) {
    try {
        capi::discard(capi::call_method(connection, module.name(Name::close)));
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
    }
}

// After the status line: QUIT, or only the release of a connection that is
// already gone. QUIT gets the time-out anew: a delivery that used it up must
// not make its farewell fail. The line has told how the delivery went, and
// a QUIT that fails (a server that hangs up once it took the message) changes
// nothing of it: the connection is closed and the call goes on to the
// result box. An interruption still propagates, the connection closed first.
void finish(const Module& module, const Attempt& attempt) {
    try {
        const bool quit = still_connected(module, attempt.connection);
        if (quit) restart_deadline(module, attempt.exchange);
        capi::discard(capi::call_method(attempt.connection, module.name(quit ? Name::quit : Name::close)));
    } catch (const capi::PythonError&) {
        const bool interrupted = !PyErr_ExceptionMatches(PyExc_Exception);
        capi::PendingError pending;
        close_quietly(module, attempt.connection);
        if (interrupted) pending.restore_and_throw();
    }
}

}  // namespace

void deliver(const Module& module, const Envelope& envelope) {
    Attempt attempt;
    try {
        Owned line = status_line(module, envelope, attempt);
        print_line(module, line);
    } catch (const capi::PythonError&) {
        capi::PendingError pending;
        if (attempt.connection) {
            if (PyErr_GivenExceptionMatches(pending.exception().get(), PyExc_Exception)) {
                finish(module, attempt);
            } else {
                close_quietly(module, attempt.connection);
            }
        }
        pending.restore_and_throw();
    }
    if (attempt.connection) finish(module, attempt);
}

void print_failure(const Module& module, Borrowed reason) {
    Owned prefix = capi::text(kFailed);
    Owned line = capi::check(PyUnicode_Concat(prefix.get(), reason.get()));
    print_line(module, line);
}

}  // namespace ascendra::report
