#include "ascendra/report/address.hpp"

#include "capi/error.hpp"

namespace ascendra::report {
namespace {

// Every character that str.splitlines ends a line at, and the e-mail
// package with it (besides CR and LF: VT, FF, FS, GS, RS, NEL, LS and PS),
// and every other control character (category Cc: C0, DEL and C1). All of
// them but LS and PS are control characters.
constexpr bool forbidden_in_header(Py_UCS4 character) noexcept {
    return character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 || character == 0x2029;
}

}  // namespace

capi::Owned header_address(capi::Borrowed value, const char* label) {
    if (!PyUnicode_Check(value.get())) {
        capi::raise_format(PyExc_TypeError, "%s must be str, not %.200s", label, Py_TYPE(value.get())->tp_name);
    }
    capi::Owned address = capi::check(PyUnicode_FromObject(value.get()));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(address.get());
    for (Py_ssize_t index = 0; index < length; ++index) {
        const Py_UCS4 character = PyUnicode_READ_CHAR(address.get(), index);
        if (forbidden_in_header(character)) {
            capi::Owned shown = capi::check(PyUnicode_FromOrdinal(static_cast<int>(character)));
            capi::raise_format(PyExc_ValueError,
                               "%s must not contain line breaks or control characters: %R at index %zd", label,
                               shown.get(), index);
        }
    }
    return address;
}

}  // namespace ascendra::report
