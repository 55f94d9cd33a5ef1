#include "ascendra/report/settings.hpp"

namespace ascendra::report {
namespace {

using capi::Owned;

constexpr long kDefaultPort = 587;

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

Owned required_value(const Module& module, Name variable) {
    Owned value = present_value(module, variable);
    if (!value) capi::raise_format(PyExc_RuntimeError, "%U is not set", module.name(variable).get());
    return value;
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
    capi::raise_format(PyExc_RuntimeError, "%U is not a port number (1 to 65535): %R",
                       module.name(Name::setting_smtp_port).get(), text.get());
}

}  // namespace

Owned support_address(const Module& module) { return environment_value(module, Name::setting_support_address); }

SmtpSettings smtp_settings(const Module& module) {
    SmtpSettings settings;
    settings.server = required_value(module, Name::setting_smtp_server);
    settings.port = port_number(module);
    settings.username = required_value(module, Name::setting_smtp_username);
    settings.password = required_value(module, Name::setting_smtp_password);
    settings.cafile = present_value(module, Name::setting_smtp_cafile);
    if (!settings.cafile) settings.cafile = Owned::incref(capi::none());
    return settings;
}

}  // namespace ascendra::report
