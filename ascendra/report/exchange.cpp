#include "ascendra/report/exchange.hpp"

#include "capi/error.hpp"
#include "capi/module_frame.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

// smtplib's longest reply line (its _MAXLINE), our longest reply, and what
// one read asks the socket for.
constexpr Py_ssize_t kMaxLine = 8192;
// Counted over the raw lines of one reply, prefixes and line ends included: 65536 bytes in all
// still pass, 65537 do not.
constexpr Py_ssize_t kMaxReply = 64 * 1024;
// read_line() asks for more only while it holds at most 8192 bytes, so its buffer stays within
// 8192 + 4096 = 12288 bytes.
constexpr long kReadSize = 4096;

// The codes that steer the login: 334 asks for the next piece, 235 and 503 count as logged in, and
// 535 is remembered so that no other mechanism is tried.
constexpr long kAuthSucceeded = 235;
constexpr long kAlreadyAuthenticated = 503;
constexpr long kChallenge = 334;
constexpr long kCredentialsInvalid = 535;

// The dict is an attribute of the class, not of the instance, so it is already found while the
// base constructor is still running and reads the greeting.
Owned state_of(const Module& module, Borrowed connection) {
    Owned state = capi::getattr(connection, module.name(Name::delivery_state));
    if (!PyDict_Check(state.get())) capi::raise(PyExc_TypeError, "the delivery's record is not a dict");
    return state;
}

// bounded_smtp() sets each key used here before the class exists, so callers need no case for an
// absent one. The result is owned and stays alive if the entry is replaced meanwhile.
Owned entry(const Module& module, Borrowed state, Name key) {
    return capi::item(state, module.name(key));
}

void set_entry(const Module& module, Borrowed state, Name key, Borrowed value) {
    capi::set_item(state, module.name(key), value);
}

// -1.0 is both a legal value and the C API's error mark, so only a pending exception tells them
// apart.
double as_double(Borrowed number) {
    const double value = PyFloat_AsDouble(number.get());
    if (value == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    return value;
}

// The same double check as above, and here -1 does occur as a value: read_reply() gives it as the
// code of a reply that has no number.
long as_long(Borrowed number) {
    const long value = PyLong_AsLong(number.get());
    if (value == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    return value;
}

// One of the real smtplib's errors (the module's `smtplib` may be a host's
// stand-in that has none).
Owned smtp_error(const Module& module, Name error) {
    Owned smtplib = capi::import(module.name(Name::smtplib));
    return capi::getattr(smtplib, module.name(error));
}

// The exception is built by calling its type, so that its constructor sets attributes such as
// smtp_code. PyErr_SetRaisedException takes over the reference, hence release().
template <typename... Args>
[[noreturn]] void raise_error(Borrowed type, const Args&... args) {
    Owned error = capi::call(type, args...);
    PyErr_SetRaisedException(error.release());
    capi::throw_pending();
}

// Deadline = now + seconds: at clock 100.0 with 30 seconds it is 130.0. The seconds entry is left
// untouched, so a later restart grants the full amount again.
void start_clock(const Module& module, Borrowed state) {
    Owned clock = entry(module, state, Name::state_clock);
    Owned now = capi::call(clock);
    Owned seconds = entry(module, state, Name::state_seconds);
    Owned deadline = capi::add(now, seconds);
    set_entry(module, state, Name::state_deadline, deadline);
}

// Can be zero or negative once the deadline has passed; the caller must test for that. With the
// deadline at 130.0 and the clock at 128.5 it gives 1.5.
double seconds_left(const Module& module, Borrowed state) {
    Owned clock = entry(module, state, Name::state_clock);
    Owned now = capi::call(clock);
    Owned deadline = entry(module, state, Name::state_deadline);
    return as_double(deadline) - as_double(now);
}

// -- the reply reader ---------------------------------------------------------

// One line from `socket` through `buffer` (a bytearray that belongs to that
// socket alone), as file.readline(kMaxLine + 1) would give it: up to and
// including b"\n", at most kMaxLine + 1 bytes, what is left at the end of
// the stream. Every read waits at most for the time left; none is left:
// TimeoutError, as the socket itself raises it.
Owned read_line(const Module& module, Borrowed state, Borrowed socket, Borrowed buffer) {
    // Bytes already held are served before the clock is consulted, so a line that has arrived is
    // returned even after the deadline. The data pointer is fetched anew on each turn, since
    // appending can move the bytearray's storage.
    for (;;) {
        const char* data = PyByteArray_AS_STRING(buffer.get());
        const Py_ssize_t held = PyByteArray_GET_SIZE(buffer.get());
        const Py_ssize_t scanned = std::min(held, kMaxLine + 1);
        const void* end = scanned > 0 ? std::memchr(data, '\n', static_cast<std::size_t>(scanned)) : nullptr;
        Py_ssize_t taken = 0;
        if (end != nullptr) {
            // The line break is part of the line: for "250 OK\r\n" it is found at offset 7, so 8
            // bytes are taken.
            taken = static_cast<const char*>(end) - data + 1;
        } else if (held > kMaxLine) {
            // 8193 bytes without a line break are handed over as they are; their length alone
            // makes read_reply() refuse them.
            taken = kMaxLine + 1;
        }
        if (taken > 0) {
            // Copied out first: `data` points into the buffer and is no longer valid once the
            // slice is deleted.
            Owned line = capi::check(PyBytes_FromStringAndSize(data, taken));
            capi::check_status(PySequence_DelSlice(buffer.get(), 0, taken));
            return line;
        }

        const double left = seconds_left(module, state);
        // Zero has to stop here, because settimeout(0) would make the socket non-blocking instead
        // of letting it time out. Written as a negation, the test also stops on NaN.
        if (!(left > 0)) {
            set_entry(module, state, Name::state_overrun, module.name(Name::overrun_time));
            capi::raise(PyExc_TimeoutError, "timed out");
        }
        Owned wait = capi::floating(left);
        capi::discard(capi::call_method(socket, module.name(Name::settimeout), wait));
        Owned size = capi::integer(kReadSize);
        Owned chunk = capi::call_method(socket, module.name(Name::recv), size);
        if (!PyBytes_Check(chunk.get())) capi::raise(PyExc_TypeError, "the socket's recv() did not return bytes");
        // End of the stream. A last "221 Bye" without a line break is still returned as a line;
        // with nothing held the result is empty, which read_reply() takes as a lost connection.
        if (PyBytes_GET_SIZE(chunk.get()) == 0) {
            Owned rest = capi::check(PyBytes_FromObject(buffer.get()));
            capi::check_status(PySequence_DelSlice(buffer.get(), 0, PyByteArray_GET_SIZE(buffer.get())));
            return rest;
        }
        // The concatenation extends this same bytearray and returns another reference to it, which
        // is dropped. The next turn searches the longer buffer.
        capi::discard(capi::check(PySequence_InPlaceConcat(buffer.get(), chunk.get())));
    }
}

// Closes the connection, as smtplib does before it reports a broken reply.
void close_connection(const Module& module, Borrowed connection) {
    capi::discard(capi::call_method(connection, module.name(Name::close)));
}

// The pending OSError of a read as smtplib reports it: the connection
// closed, SMTPServerDisconnected raised with the error as its context.
[[noreturn]] void report_broken_read(const Module& module, Borrowed connection, Borrowed state) {
    capi::PendingError pending;
    // A recv() that runs out of its time-out raises TimeoutError by itself, without passing the
    // check in read_line(), so the overrun is recorded here as well.
    if (PyErr_GivenExceptionMatches(pending.exception().get(), PyExc_TimeoutError)) {
        set_entry(module, state, Name::state_overrun, module.name(Name::overrun_time));
    }
    close_connection(module, connection);
    // An expired deadline thus reads "Connection unexpectedly closed: timed out".
    Owned reason = capi::str(pending.exception());
    Owned text = capi::check(PyUnicode_FromFormat("Connection unexpectedly closed: %U", reason.get()));
    Owned type = smtp_error(module, Name::SMTPServerDisconnected);
    Owned error = capi::call(type, text);
    // PyException_SetContext takes over a reference, so it gets one of its own and `pending` keeps
    // the other.
    PyException_SetContext(error.get(), Owned::incref(pending.exception()).release());
    PyErr_SetRaisedException(error.release());
    capi::throw_pending();
}

// SMTP.getreply() with the deadline and the reply bound: (code, text), the
// text's lines joined by b"\n", as smtplib gives them.
Owned read_reply(const Module& module, Borrowed connection) {
    Owned state = state_of(module, connection);
    Owned socket = capi::getattr(connection, module.name(Name::sock));
    // smtplib keeps None in sock before connecting and after close(), so there is nothing to read
    // from.
    if (socket.borrow().is_none()) {
        Owned type = smtp_error(module, Name::SMTPServerDisconnected);
        Owned text = capi::text("please run connect() first");
        raise_error(type, text);
    }
    // A new socket (the one STARTTLS made) starts with nothing read: what the
    // server sent before the handshake must not count as a reply after it.
    Owned buffer;
    Owned known = entry(module, state, Name::state_socket);
    // Compared by identity. The record holds a reference to the known socket, so a new socket can
    // never appear at the same address and inherit its bytes. On the same socket, bytes read
    // beyond one reply stay for the next call.
    if (known.is(socket)) {
        buffer = entry(module, state, Name::state_buffer);
        if (!PyByteArray_Check(buffer.get())) capi::raise(PyExc_TypeError, "the delivery's buffer is not a bytearray");
    } else {
        buffer = capi::check(PyByteArray_FromStringAndSize(nullptr, 0));
        set_entry(module, state, Name::state_socket, socket);
        set_entry(module, state, Name::state_buffer, buffer);
    }
    // Set before the first read, so a server that accepts the connection and then stays silent
    // still counts as connected.
    set_entry(module, state, Name::state_connected, capi::boolean(true));

    Owned lines = capi::new_list();
    Owned code = capi::integer(-1);
    Owned blanks = capi::check(PyBytes_FromString(" \t\r\n"));
    Py_ssize_t total = 0;
    for (;;) {
        Owned line;
        try {
            line = read_line(module, state, socket, buffer);
        } catch (const capi::PythonError&) {
            // Only the OSError family, TimeoutError included, becomes a lost connection;
            // KeyboardInterrupt and the rest pass through unchanged.
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            report_broken_read(module, connection, state);
        }
        const Py_ssize_t length = PyBytes_GET_SIZE(line.get());
        if (length == 0) {
            close_connection(module, connection);
            Owned type = smtp_error(module, Name::SMTPServerDisconnected);
            Owned text = capi::text("Connection unexpectedly closed");
            raise_error(type, text);
        }
        total += length;
        // With lines of 8000 bytes, eight make 64000 and pass, and the ninth makes 72000 and ends
        // the exchange. Only this total is recorded as a size overrun; a single overlong line is
        // smtplib's own limit and is reported in its words.
        if (length > kMaxLine || total > kMaxReply) {
            if (length <= kMaxLine) set_entry(module, state, Name::state_overrun, module.name(Name::overrun_size));
            close_connection(module, connection);
            Owned type = smtp_error(module, Name::SMTPResponseException);
            Owned status = capi::integer(500);
            Owned text = capi::text(length > kMaxLine ? "Line too long." : "Reply too long.");
            raise_error(type, status, text);
        }
        const char* bytes = PyBytes_AS_STRING(line.get());
        // Drops the code and the character after it: "250-SIZE 1000\r\n" contributes "SIZE 1000".
        // The minimum keeps a line shorter than four bytes, such as "250", from being read past
        // its end.
        Owned rest = capi::check(PyBytes_FromStringAndSize(bytes + std::min<Py_ssize_t>(length, 4),
                                                           length - std::min<Py_ssize_t>(length, 4)));
        Owned stripped = capi::call_method(rest, module.name(Name::strip), blanks);
        capi::append(lines, stripped);

        Owned digits = capi::check(PyBytes_FromStringAndSize(bytes, std::min<Py_ssize_t>(length, 3)));
        PyObject* number = PyNumber_Long(digits.get());
        // Three leading bytes that are no number end the reply at once with the code -1, its text
        // kept, as in smtplib. Errors other than ValueError are passed on.
        if (number == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) capi::throw_pending();
            PyErr_Clear();
            code = capi::integer(-1);
            break;
        }
        code = Owned::steal(number);
        // A hyphen in fourth place announces another line: "250-SIZE" continues, "250 OK" and a
        // bare "250" end the reply. The code returned is the last line's.
        if (length < 4 || bytes[3] != '-') break;
    }
    Owned separator = capi::check(PyBytes_FromString("\n"));
    Owned text = capi::call_method(separator, module.name(Name::join), lines);
    return capi::tuple(code, text);
}

// -- the login ----------------------------------------------------------------

Owned utf8(Borrowed text) {
    if (!PyUnicode_Check(text.get())) capi::raise(PyExc_TypeError, "the user name and password must be str");
    return capi::check(PyUnicode_AsUTF8String(text.get()));
}

// A reply without a number has the code -1, which equals none of the codes tested, so it ends as a
// refused login.
long reply_code(Borrowed reply) {
    Owned code = capi::item(reply, 0);
    return as_long(code);
}

// PLAIN or LOGIN in UTF-8, over the connection's docmd(); (code, text) of
// the server's last answer.
Owned authenticate(const Module& module, Borrowed connection, bool plain) {
    // smtplib's login() stores both on the connection before it calls auth().
    Owned user = utf8(capi::getattr(connection, module.name(Name::user)));
    Owned password = utf8(capi::getattr(connection, module.name(Name::password)));
    Owned command = capi::text("AUTH");
    Owned first;
    Owned second;
    if (plain) {
        Owned message = plain_message(user, password);
        second = base64_text(module, message);
        first = capi::check(PyUnicode_FromFormat("PLAIN %U", second.get()));
    } else {
        Owned name = base64_text(module, user);
        first = capi::check(PyUnicode_FromFormat("LOGIN %U", name.get()));
        second = base64_text(module, password);
    }
    // docmd() sends the command and then calls getreply(), so each answer here is read under the
    // same deadline and size bound.
    Owned reply = capi::call_method(connection, module.name(Name::docmd), command, first);
    // A server that takes no initial response for PLAIN asks with an empty
    // challenge; LOGIN asks for the password.
    if (reply_code(reply) == kChallenge) reply = capi::call_method(connection, module.name(Name::docmd), second);
    // Still being asked after everything was sent: "*" cancels the exchange so that the server
    // accepts commands again. The 334 remains the reply, and bounded_auth() turns it into an
    // error.
    if (reply_code(reply) == kChallenge) {
        Owned cancel = capi::text("*");
        capi::discard(capi::call_method(connection, module.name(Name::docmd), cancel));
    }
    return reply;
}

// Whether the server offers `mechanism` for AUTH.
bool offers(const Module& module, Borrowed connection, Name mechanism) {
    // The offer is upper-cased and split into words, so "login plain" offers PLAIN, while a longer
    // name that merely contains it does not count.
    Owned features = capi::getattr(connection, module.name(Name::esmtp_features));
    Owned empty = capi::text("");
    Owned listed = capi::call_method(features, module.name(Name::get), module.name(Name::auth), empty);
    Owned upper = capi::call_method(listed, module.name(Name::upper));
    Owned names = capi::call_method(upper, module.name(Name::split));
    return capi::check_status(PySequence_Contains(names.get(), module.name(mechanism).get())) == 1;
}

// SMTP.auth(mechanism, authobject, *, initial_response_ok=True) for login():
// PLAIN and LOGIN in UTF-8, other mechanisms by the base class, CRAM-MD5
// passed over while PLAIN or LOGIN is offered (login() then goes on to them),
// and after a 535 no further try: the same refusal again.
Owned bounded_auth(const Module& module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Counts positional arguments only: the connection, the mechanism and the authobject. Keywords
    // arrive through kwnames and matter to the base class alone.
    if (nargs != 3) capi::raise(PyExc_TypeError, "auth() takes a mechanism and an authobject");
    Borrowed connection(args[0]);
    Owned state = state_of(module, connection);
    Owned rejected = entry(module, state, Name::state_rejected);
    // Tested before the mechanism is even looked at, so nothing more is sent. The dict keeps its
    // own reference and can raise the same exception again.
    if (!rejected.borrow().is_none()) {
        PyErr_SetRaisedException(rejected.release());
        capi::throw_pending();
    }

    Owned mechanism = capi::call_method(Borrowed(args[1]), module.name(Name::upper));
    Owned reply;
    if (capi::equals(mechanism, module.name(Name::mechanism_cram_md5)) &&
        (offers(module, connection, Name::mechanism_plain) || offers(module, connection, Name::mechanism_login))) {
        // login() catches exactly this type and moves on to its next mechanism. The 504 is made up
        // here without asking the server, and as it is not 535 it does not block the later tries.
        Owned type = smtp_error(module, Name::SMTPAuthenticationError);
        Owned status = capi::integer(504);
        Owned text = capi::check(PyBytes_FromString("5.5.4 CRAM-MD5 not used: PLAIN or LOGIN is"));
        raise_error(type, status, text);
    }
    if (capi::equals(mechanism, module.name(Name::mechanism_plain))) {
        reply = authenticate(module, connection, true);
    } else if (capi::equals(mechanism, module.name(Name::mechanism_login))) {
        reply = authenticate(module, connection, false);
    } else {
        // Taken from the base class, since looking auth up on the connection would find this
        // override again and recurse without end. The arguments go on unchanged, with the
        // connection first.
        Owned base = entry(module, state, Name::state_base);
        Owned auth = capi::getattr(base, module.name(Name::auth));
        try {
            return capi::check(PyObject_Vectorcall(auth.get(), args, static_cast<std::size_t>(nargs), kwnames));
        } catch (const capi::PythonError&) {
            // The error is held while its type and code are looked up, and is raised again
            // whatever they are; only a 535 is also recorded.
            capi::PendingError pending;
            Owned refusal = smtp_error(module, Name::SMTPAuthenticationError);
            if (PyErr_GivenExceptionMatches(pending.exception().get(), refusal.get())) {
                Owned code = capi::getattr_or_null(pending.exception(), module.name(Name::smtp_code));
                if (code && PyLong_Check(code.get()) && as_long(code) == kCredentialsInvalid) {
                    set_entry(module, state, Name::state_rejected, pending.exception());
                }
            }
            pending.restore_and_throw();
        }
    }

    const long code = reply_code(reply);
    if (code == kAuthSucceeded || code == kAlreadyAuthenticated) return reply;
    Owned type = smtp_error(module, Name::SMTPAuthenticationError);
    Owned status = capi::item(reply, 0);
    Owned text = capi::item(reply, 1);
    Owned error = capi::call(type, status, text);
    // Recorded before the reference is given away in the next statement.
    if (code == kCredentialsInvalid) set_entry(module, state, Name::state_rejected, error);
    PyErr_SetRaisedException(error.release());
    capi::throw_pending();
}

// -- the class ----------------------------------------------------------------

// Both are bound to the module (their `self`), and become methods of the
// subclass through instancemethod: the connection comes as the first argument.
PyObject* getreply_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    // The function is noexcept, so everything that can throw has to run inside the boundary.
    return capi::boundary([&]() -> Owned {
        const Module module(Borrowed{self});
        if (nargs != 1 || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0)) {
            capi::raise(PyExc_TypeError, "getreply() takes no arguments");
        }
        return read_reply(module, Borrowed(args[0]));
    });
}

PyObject* auth_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> Owned {
        const Module module(Borrowed{self});
        return bounded_auth(module, args, nargs, kwnames);
    });
}

// PyCFunction_New keeps a pointer to the definition instead of copying it, so both definitions
// need static storage.
PyMethodDef getreply_definition = {"getreply", capi::as_method(getreply_method), METH_FASTCALL | METH_KEYWORDS,
                                   "The server's reply, read within the delivery's deadline and size bound."};
PyMethodDef auth_definition = {"auth", capi::as_method(auth_method), METH_FASTCALL | METH_KEYWORDS,
                               "One AUTH exchange; PLAIN and LOGIN in UTF-8, none after a 535."};

// A built-in function does not bind when found on a class and would be called without the
// connection; instancemethod adds that binding.
Owned method(const Module& module, PyMethodDef& definition) {
    Owned function = capi::check(PyCFunction_New(&definition, module.object().get()));
    return capi::check(PyInstanceMethod_New(function.get()));
}

}  // namespace

Owned base64_text(const Module& module, Borrowed data) {
    // b2a_base64 ends its output with a line break unless told otherwise, and that would cut the
    // AUTH command short. The result is made str because docmd() puts it into a text command.
    Owned binascii = capi::import(module.name(Name::binascii));
    Owned encode = capi::getattr(binascii, module.name(Name::b2a_base64));
    Owned encoded = capi::call_with_keyword(encode, module.name(Name::newline), capi::boolean(false), data);
    return capi::check(PyUnicode_FromEncodedObject(encoded.get(), "ascii", "strict"));
}

// "\0user\0password" in UTF-8, PLAIN's one message (RFC 4616).
Owned plain_message(Borrowed user, Borrowed password) {
    // Built by count, since a "\0" literal would give an empty string. User "ab" and password "cd"
    // make 6 bytes.
    std::string message(1, '\0');
    message.append(PyBytes_AS_STRING(user.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(user.get())));
    message.push_back('\0');
    message.append(PyBytes_AS_STRING(password.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(password.get())));
    return capi::check(PyBytes_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
}

Exchange bounded_smtp(const Module& module, Borrowed smtp, Borrowed seconds) {
    Exchange exchange;
    // The type check must come first, as the cast is valid only for a type. Otherwise the state
    // stays null, which the functions below treat as having no record.
    if (!PyType_Check(smtp.get()) ||
        !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(smtp.get()), Py_TPFLAGS_BASETYPE)) {
        exchange.smtp_class = Owned::incref(smtp);
        return exchange;
    }
    Owned time = capi::import(module.name(Name::time));
    Owned clock = capi::getattr(time, module.name(Name::monotonic));
    Owned state = capi::check(PyDict_New());
    set_entry(module, state, Name::state_clock, clock);
    set_entry(module, state, Name::state_seconds, seconds);
    set_entry(module, state, Name::state_socket, capi::none());
    set_entry(module, state, Name::state_buffer, capi::none());
    set_entry(module, state, Name::state_connected, capi::boolean(false));
    set_entry(module, state, Name::state_overrun, capi::none());
    set_entry(module, state, Name::state_rejected, capi::none());
    set_entry(module, state, Name::state_base, smtp);
    // Needs the clock and seconds entries, so it follows them. From here on, making the class and
    // connecting use up the same time.
    start_clock(module, state);

    Owned namespace_ = capi::check(PyDict_New());
    capi::set_item(namespace_, module.name(Name::getreply), method(module, getreply_definition));
    capi::set_item(namespace_, module.name(Name::auth), method(module, auth_definition));
    capi::set_item(namespace_, module.name(Name::delivery_state), state);
    Owned module_name = capi::getattr(module.object(), module.name(Name::dunder_name));
    // Without this entry, type() would take the module name from whichever Python frame is
    // running.
    capi::set_item(namespace_, module.name(Name::dunder_module), module_name);
    Owned name = capi::getattr(smtp, module.name(Name::dunder_name));
    Owned bases = capi::tuple(smtp);
    // Calling the class's own metaclass instead of plain type() lets a class with a custom
    // metaclass be subclassed too.
    Borrowed metaclass(reinterpret_cast<PyObject*>(Py_TYPE(smtp.get())));
    exchange.smtp_class = capi::call(metaclass, name, bases, namespace_);
    // The class and the exchange hold the same dict, so what the methods record during the
    // delivery is visible here afterwards.
    exchange.state = std::move(state);
    return exchange;
}

// Takes effect at the next read, which asks for the time left anew. A recorded overrun or refusal
// stays in place.
void restart_deadline(const Module& module, const Exchange& exchange) {
    if (exchange.state) start_clock(module, exchange.state);
}

Overrun overrun(const Module& module, const Exchange& exchange) {
    if (!exchange.state) return Overrun::none;
    Owned why = entry(module, exchange.state, Name::state_overrun);
    // Compares identity, not text: it relies on name() giving the same object that was stored.
    // None, the initial value, matches neither.
    if (why.is(module.name(Name::overrun_time))) return Overrun::time;
    if (why.is(module.name(Name::overrun_size))) return Overrun::size;
    return Overrun::none;
}

// Without a record the answer is false as well, so false does not prove that no connection was
// made.
bool connected(const Module& module, const Exchange& exchange) {
    if (!exchange.state) return false;
    Owned flag = entry(module, exchange.state, Name::state_connected);
    return capi::truth(flag);
}

}  // namespace ascendra::report
