/*
 * Blanks a password out of a text by searching for the forms it may have taken on the way there,
 * not just for the password itself. One step derives the candidate spellings as str objects from
 * the password and its UTF-8 bytes; the next sorts them by length and replaces them one after
 * another in the same text. The Python entry point checks its arguments and then takes that same
 * path. Nothing is kept between calls.
 */
#include "ascendra/report/masking.hpp"

#include "ascendra/functions.hpp"
#include "ascendra/report/exchange.hpp"
#include "capi/arguments.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr std::string_view kPasswordMask = "********";

// Requires `from` + `cut_at_end` to be no more than the text's length; the callers' counts match
// the quotes and tail they added.
Owned slice(Borrowed text, Py_ssize_t from, Py_ssize_t cut_at_end) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.get());
    return capi::check(PyUnicode_Substring(text.get(), from, length - cut_at_end));
}

// repr(value)'s inside in each quoting that repr may choose for a text that
// holds `value`: with single quotes (forced by adding both kinds) and, when
// the value has no double quote, with double quotes. `prefix` is the length
// of repr's prefix (1 for str, 2 for bytes: b').
void add_reprs(std::vector<Owned>& spellings, Borrowed value, Py_ssize_t prefix) {
    const bool is_text = PyUnicode_Check(value.get());
    auto with = [&](const char* tail) {
        Owned suffix = is_text ? capi::text(tail) : capi::check(PyBytes_FromString(tail));
        return capi::check(PyNumber_Add(value.get(), suffix.get()));
    };
    // With both quote kinds present repr settles on single quotes and escapes each one inside. For
    // a'b the forced text is a'b'", its repr is 'a\'b\'"', and cutting 1 in front and 4 behind
    // leaves a\'b.
    Owned forced = with("'\"");
    Owned forced_repr = capi::check(PyObject_Repr(forced.get()));
    spellings.push_back(slice(forced_repr, prefix, 4));  // drops \'" and the closing quote
    Owned double_quote = is_text ? capi::text("\"") : capi::check(PyBytes_FromString("\""));
    // A double quote in the value rules out repr's double-quoted form, so only a value without one
    // gets this second spelling: a'b becomes "a'b'" and is cut back to a'b.
    if (capi::check_status(PySequence_Contains(value.get(), double_quote.get())) == 0) {
        Owned single = with("'");
        Owned single_repr = capi::check(PyObject_Repr(single.get()));
        spellings.push_back(slice(single_repr, prefix, 2));  // drops ' and the closing "
    }
}

std::vector<Owned> password_spellings(const Module& module, Borrowed password, Borrowed username) {
    std::vector<Owned> spellings;
    spellings.push_back(Owned::incref(password));
    add_reprs(spellings, password, 1);
    // surrogateescape turns the lone surrogates that stand for undecodable bytes back into those
    // bytes; any other lone surrogate makes the encoding fail, and the error is raised.
    Owned raw = capi::check(PyUnicode_AsEncodedString(password.get(), "utf-8", "surrogateescape"));
    add_reprs(spellings, raw, 2);
    spellings.push_back(
        capi::check(PyUnicode_DecodeLatin1(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), nullptr)));
    spellings.push_back(base64_text(module, raw));
    // PLAIN needs its own spelling because base64 works in groups of three bytes: the user name in
    // front can shift the password within its group and change the characters it yields.
    if (username && PyUnicode_Check(username.get())) {
        Owned user = capi::check(PyUnicode_AsEncodedString(username.get(), "utf-8", "surrogateescape"));
        Owned message = plain_message(user, raw);
        spellings.push_back(base64_text(module, message));
    }
    return spellings;
}

// A str argument of _mask_password, or null for None (and an omitted one).
Borrowed text_or_none(Borrowed value, const char* name) {
    if (!value || value.is_none()) return Borrowed();
    if (!PyUnicode_Check(value.get())) {
        capi::raise_format(PyExc_TypeError, "_mask_password() %s must be str or None, not %.200s", name,
                           Py_TYPE(value.get())->tp_name);
    }
    return value;
}

constexpr capi::Parameters<3> kMaskParameters{"_mask_password", {"text", "password", "username"}, 2};

}  // namespace

Owned masked(const Module& module, Owned text, Borrowed password, Borrowed username) {
    if (!password || !PyUnicode_Check(password.get()) || PyUnicode_GetLength(password.get()) == 0) return text;
    std::vector<Owned> spellings = password_spellings(module, password, username);
    std::stable_sort(spellings.begin(), spellings.end(), [](const Owned& a, const Owned& b) {
        return PyUnicode_GET_LENGTH(a.get()) > PyUnicode_GET_LENGTH(b.get());
    });
    Owned mask = capi::text(kPasswordMask);
    for (const Owned& spelling : spellings) {
        // An empty string is found in any text, and replacing it would put the mask between all
        // the characters.
        if (PyUnicode_GET_LENGTH(spelling.get()) == 0) continue;
        if (capi::check_status(PyUnicode_Contains(text.get(), spelling.get())) == 0) continue;
        text = capi::check(PyUnicode_Replace(text.get(), spelling.get(), mask.get(), -1));
    }
    return text;
}

}  // namespace ascendra::report

namespace ascendra {

PyObject* mask_password(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(report::kMaskParameters, args, nargs, kwnames);
        const Module module(capi::Borrowed{self});
        if (!PyUnicode_Check(arguments[0].get())) {
            capi::raise_format(PyExc_TypeError, "_mask_password() text must be str, not %.200s",
                               Py_TYPE(arguments[0].get())->tp_name);
        }
        // Turns an instance of a str subclass into an exact str, so the result is one even when
        // nothing is replaced.
        capi::Owned text = capi::check(PyUnicode_FromObject(arguments[0].get()));
        capi::Borrowed password = report::text_or_none(arguments[1], "password");
        capi::Borrowed username = report::text_or_none(arguments[2], "username");
        return report::masked(module, std::move(text), password, username);
    });
}

}  // namespace ascendra
