#include "ascendra/report/address.hpp"

#include "ascendra/functions.hpp"
#include "ascendra/report/settings.hpp"
#include "capi/arguments.hpp"
#include "capi/error.hpp"

#include <utility>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

// SMTP's limits on the parts of a path (RFC 5321, 4.5.3.1).
constexpr Py_ssize_t kMaxLocalPart = 64;
constexpr Py_ssize_t kMaxDomain = 255;

// Every character that str.splitlines ends a line at, and the e-mail
// package with it (besides CR and LF: VT, FF, FS, GS, RS, NEL, LS and PS),
// and every other control character (category Cc: C0, DEL and C1). All of
// them but LS and PS are control characters.
constexpr bool forbidden_in_header(Py_UCS4 character) noexcept {
    return character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 || character == 0x2029;
}

// `why`, when given, is what the address breaks that the reader could not
// tell from the address alone (it is one mailbox, only too long).
[[noreturn]] void refuse(Borrowed text, const char* label, const char* why = nullptr) {
    Owned shown = echoed(text);
    if (why != nullptr) {
        capi::raise_format(PyExc_ValueError, "%s must be one e-mail address: %U (%s)", label, shown.get(), why);
    }
    capi::raise_format(PyExc_ValueError, "%s must be one e-mail address: %U", label, shown.get());
}

Py_ssize_t length_of(Borrowed sized) {
    const Py_ssize_t length = PyObject_Length(sized.get());
    if (length < 0) capi::throw_pending();
    return length;
}

// The header registry's view of `text` as a To header; null when the parser
// itself gives up (it raises on some malformed input, "player@" for one).
Owned parsed_header(const Module& module, Borrowed text) {
    Owned policies = capi::import(module.name(Name::email_policy));
    Owned policy = capi::getattr(policies, module.name(Name::SMTP));
    Owned factory = capi::getattr(policy, module.name(Name::header_factory));
    try {
        return capi::call(factory, module.name(Name::header_to), text);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return Owned();
    }
}

// The one address of `header`, or null: one group without a display name
// (group syntax is a list, not a mailbox), holding one address, and no
// defect but a non-ASCII local part.
Owned single_address(const Module& module, Borrowed header) {
    Owned groups = capi::getattr(header, module.name(Name::groups));
    if (length_of(groups) != 1) return Owned();
    Owned group = capi::item(groups, 0);
    Owned group_name = capi::getattr(group, module.name(Name::display_name));
    if (!group_name.borrow().is_none()) return Owned();
    Owned addresses = capi::getattr(group, module.name(Name::addresses));
    if (length_of(addresses) != 1) return Owned();

    Owned errors = capi::import(module.name(Name::email_errors));
    Owned tolerated = capi::getattr(errors, module.name(Name::NonASCIILocalPartDefect));
    Owned defects = capi::getattr(header, module.name(Name::defects));
    const Py_ssize_t count = length_of(defects);
    for (Py_ssize_t index = 0; index < count; ++index) {
        Owned defect = capi::item(defects, index);
        if (capi::check_status(PyObject_IsInstance(defect.get(), tolerated.get())) == 0) return Owned();
    }
    return capi::item(addresses, 0);
}

// The second opinion: email.utils.getaddresses finds one address too.
bool getaddresses_agrees(const Module& module, Borrowed text) {
    Owned utils = capi::import(module.name(Name::email_utils));
    Owned getaddresses = capi::getattr(utils, module.name(Name::getaddresses));
    Owned fields = capi::new_list();
    capi::append(fields, text);
    Owned found = capi::call(getaddresses, fields);
    return length_of(found) == 1;
}

// The domain in ASCII: IDNA for a name with non-ASCII labels; null when the
// codec refuses it (an empty or overlong label).
Owned ascii_domain(Borrowed domain) {
    if (PyUnicode_IS_ASCII(domain.get())) return Owned::incref(domain);
    if (PyUnicode_READ_CHAR(domain.get(), 0) == '[') return Owned();  // an address literal is ASCII or nothing
    PyObject* encoded = PyUnicode_AsEncodedString(domain.get(), "idna", "strict");
    if (encoded == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) capi::throw_pending();
        PyErr_Clear();
        return Owned();
    }
    Owned bytes = Owned::steal(encoded);
    return capi::check(PyUnicode_FromEncodedObject(bytes.get(), "ascii", "strict"));
}

}  // namespace

Owned header_address(Borrowed value, const char* label) {
    if (!PyUnicode_Check(value.get())) {
        capi::raise_format(PyExc_TypeError, "%s must be str, not %.200s", label, Py_TYPE(value.get())->tp_name);
    }
    Owned address = capi::check(PyUnicode_FromObject(value.get()));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(address.get());
    for (Py_ssize_t index = 0; index < length; ++index) {
        const Py_UCS4 character = PyUnicode_READ_CHAR(address.get(), index);
        if (forbidden_in_header(character)) {
            Owned shown = capi::check(PyUnicode_FromOrdinal(static_cast<int>(character)));
            capi::raise_format(PyExc_ValueError,
                               "%s must not contain line breaks or control characters: %R at index %zd", label,
                               shown.get(), index);
        }
    }
    return address;
}

Mailbox one_mailbox(const Module& module, Borrowed text, const char* label) {
    Owned header = parsed_header(module, text);
    if (!header) refuse(text, label);
    Owned address = single_address(module, header);
    if (!address || !getaddresses_agrees(module, text)) refuse(text, label);

    Owned display_name = capi::getattr(address, module.name(Name::display_name));
    Owned username = capi::getattr(address, module.name(Name::username));
    Owned domain = capi::getattr(address, module.name(Name::domain));
    if (!PyUnicode_Check(username.get()) || !PyUnicode_Check(domain.get())) refuse(text, label);
    const Py_ssize_t local_length = PyUnicode_GET_LENGTH(username.get());
    if (local_length == 0 || PyUnicode_GET_LENGTH(domain.get()) == 0) refuse(text, label);
    if (local_length > kMaxLocalPart) refuse(text, label, "its local part is longer than 64 characters");
    Owned ascii = ascii_domain(domain);
    if (!ascii) refuse(text, label, "its domain cannot be written in ASCII (IDNA)");
    if (PyUnicode_GET_LENGTH(ascii.get()) > kMaxDomain) {
        refuse(text, label, "its domain is longer than 255 characters");
    }

    Owned registry = capi::import(module.name(Name::email_headerregistry));
    Owned address_type = capi::getattr(registry, module.name(Name::Address));
    Mailbox mailbox;
    mailbox.header = capi::call(address_type, display_name, username, ascii);
    mailbox.envelope = capi::getattr(mailbox.header, module.name(Name::addr_spec));
    mailbox.domain = std::move(ascii);
    return mailbox;
}

}  // namespace ascendra::report

namespace ascendra {
namespace {

constexpr capi::Parameters<2> kCheckParameters{"_check_address", {"address", "label"}};

}  // namespace

PyObject* check_address(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kCheckParameters, args, nargs, kwnames);
        const Module module(capi::Borrowed{self});
        if (!PyUnicode_Check(arguments[1].get())) {
            capi::raise_format(PyExc_TypeError, "_check_address() label must be str, not %.200s",
                               Py_TYPE(arguments[1].get())->tp_name);
        }
        const char* label = PyUnicode_AsUTF8(arguments[1].get());
        if (label == nullptr) capi::throw_pending();
        capi::Owned text = report::header_address(arguments[0], label);
        report::Mailbox mailbox = report::one_mailbox(module, text, label);
        return std::move(mailbox.envelope);
    });
}

}  // namespace ascendra
