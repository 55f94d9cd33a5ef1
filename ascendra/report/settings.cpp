#include "ascendra/report/settings.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr long kDefaultPort = 587;
constexpr long kDefaultTimeoutSeconds = 30;
// The time-out's range: below a tenth of a second no server can answer, and
// an hour is already more than any session should wait for its report.
constexpr double kMinTimeoutSeconds = 0.1;
constexpr double kMaxTimeoutSeconds = 3600;
constexpr Py_ssize_t kEchoedLength = 200;

constexpr std::array kRequired{Name::setting_smtp_server, Name::setting_smtp_username, Name::setting_smtp_password};

Owned environment_value(const Module& module, Name variable) {
    Owned getenv = module.global_attribute(Name::os, Name::getenv);
    return capi::call(getenv, module.name(variable));
}

// The setting's text, or null when it is unset or empty.
Owned present_value(const Module& module, Name variable) {
    Owned value = environment_value(module, variable);
    if (value.borrow().is_none() || !capi::truth(value)) return Owned();
    return value;
}

// The names of the required settings that are missing, as a list (maybe empty).
Owned missing_required(const Module& module) {
    Owned missing = capi::new_list();
    for (const Name variable : kRequired) {
        if (!present_value(module, variable)) capi::append(missing, module.name(variable));
    }
    return missing;
}

// "A is not set", "A and B are not set", "A, B and C are not set".
Owned not_set_text(Borrowed names) {
    const Py_ssize_t count = PyList_GET_SIZE(names.get());
    Owned last = capi::item(names, count - 1);
    if (count == 1) return capi::check(PyUnicode_FromFormat("%U is not set", last.get()));
    Owned head = capi::check(PyList_GetSlice(names.get(), 0, count - 1));
    Owned separator = capi::text(", ");
    Owned joined = capi::check(PyUnicode_Join(separator.get(), head.get()));
    return capi::check(PyUnicode_FromFormat("%U and %U are not set", joined.get(), last.get()));
}

Owned port_number(const Module& module) {
    Owned text = present_value(module, Name::setting_smtp_port);
    if (!text) return capi::integer(kDefaultPort);
    Owned port;
    if (PyUnicode_Check(text.get())) port = Owned::steal(PyLong_FromUnicodeObject(text.get(), 10));
    if (port) {
        const long value = PyLong_AsLong(port.get());
        if (value >= 1 && value <= 65535) return port;
    }
    PyErr_Clear();
    Owned shown = echoed(text);
    capi::raise_format(PyExc_RuntimeError, "%U is not a port number (1 to 65535): %U",
                       module.name(Name::setting_smtp_port).get(), shown.get());
}

// Seconds that the whole delivery may take. A whole number stays an int, so
// that the failure line reads "30 seconds".
Owned timeout_seconds(const Module& module) {
    Owned text = present_value(module, Name::setting_smtp_timeout);
    if (!text) return capi::integer(kDefaultTimeoutSeconds);
    if (PyUnicode_Check(text.get())) {
        Owned number = Owned::steal(PyFloat_FromString(text.get()));
        if (!number) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) capi::throw_pending();
            PyErr_Clear();
        } else {
            const double seconds = PyFloat_AS_DOUBLE(number.get());
            if (seconds >= kMinTimeoutSeconds && seconds <= kMaxTimeoutSeconds) {  // false for NaN
                if (seconds == std::floor(seconds)) {
                    return capi::integer(static_cast<long long>(seconds));
                }
                return number;
            }
        }
    }
    Owned shown = echoed(text);
    capi::raise_format(PyExc_RuntimeError, "%U is not a number of seconds from 0.1 to 3600: %U",
                       module.name(Name::setting_smtp_timeout).get(), shown.get());
}

// ASCENDRA_SMTP_CAFILE, checked before the TLS layer sees it: its own error
// for a missing file names neither the setting nor the path.
Owned ca_file(const Module& module) {
    Owned path = present_value(module, Name::setting_smtp_cafile);
    if (!path) return Owned::incref(capi::none());
    Owned os_path = module.global_attribute(Name::os, Name::path);
    Owned isfile = capi::getattr(os_path, module.name(Name::isfile));
    Owned found = capi::call(isfile, path);
    if (!capi::truth(found)) {
        capi::raise_format(PyExc_RuntimeError, "%U names no file: %U does not exist",
                           module.name(Name::setting_smtp_cafile).get(), path.get());
    }
    return path;
}

}  // namespace

Owned echoed(Borrowed value) {
    if (!PyUnicode_Check(value.get()) || PyUnicode_GET_LENGTH(value.get()) <= kEchoedLength) {
        return capi::check(PyObject_Repr(value.get()));
    }
    Owned head = capi::check(PyUnicode_Substring(value.get(), 0, kEchoedLength));
    return capi::check(PyUnicode_FromFormat("%R...", head.get()));
}

Owned support_address(const Module& module) {
    return environment_value(module, Name::setting_support_address);
}

SmtpSettings smtp_settings(const Module& module) {
    SmtpSettings settings;
    settings.server = present_value(module, Name::setting_smtp_server);
    settings.username = present_value(module, Name::setting_smtp_username);
    settings.password = present_value(module, Name::setting_smtp_password);
    if (!settings.server || !settings.username || !settings.password) {
        // Every missing one at once: the user fixes them in one go.
        Owned missing = capi::new_list();
        const std::array<const Owned*, kRequired.size()> read{&settings.server, &settings.username, &settings.password};
        for (std::size_t i = 0; i < kRequired.size(); ++i) {
            if (!*read[i]) capi::append(missing, module.name(kRequired[i]));
        }
        Owned text = not_set_text(missing);
        PyErr_SetObject(PyExc_RuntimeError, text.get());
        capi::throw_pending();
    }
    settings.port = port_number(module);
    settings.cafile = ca_file(module);
    settings.timeout = timeout_seconds(module);
    return settings;
}

Owned with_missing_settings(const Module& module, Borrowed problem) {
    Owned missing = missing_required(module);
    if (PyList_GET_SIZE(missing.get()) == 0) return Owned::incref(problem);
    Owned also = not_set_text(missing);
    return capi::check(PyUnicode_FromFormat("%U; %U either", problem.get(), also.get()));
}

}  // namespace ascendra::report
