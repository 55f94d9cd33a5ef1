/*
 * Matches a call's arguments to a fixed parameter list without building a tuple or dict, writing
 * borrowed pointers into the caller's slots. Positional arguments fill the slots first, then each
 * remaining parameter searches the keywords for its own name. Binding only counts the matches;
 * when that count falls short of the keywords passed, a second pass finds which error to throw. A
 * missing required parameter is reported before a stray keyword.
 */
#include "capi/arguments.hpp"

#include "capi/error.hpp"

namespace capi {
namespace {

[[noreturn]] void raise_count(const Signature& signature, Py_ssize_t given, bool too_many) {
    // With 2 required of 4, five arguments give "at most 4" and one gives "at least 2"; when both
    // counts are equal, either case reads "exactly".
    const bool exact = signature.required == signature.count;
    const char* bound = exact ? "exactly" : (too_many ? "at most" : "at least");
    const Py_ssize_t expected = too_many ? signature.count : signature.required;
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", signature.function,
                 bound, expected, "s", given);
}

// The comparison needs a str, so callers check the keyword's type first.
bool names_parameter(PyObject* keyword, const char* parameter) {
    return PyUnicode_CompareWithASCIIString(keyword, parameter) == 0;
}

// Index of the parameter that `keyword` names, or -1.
Py_ssize_t parameter_index(const Signature& signature, PyObject* keyword) {
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        if (names_parameter(keyword, signature.parameters[i])) return i;
    }
    return -1;
}

// Keywords left over after the parameters took theirs: report the first fault,
// checking all of them for each kind of fault in turn.
[[noreturn]] void raise_stray_keyword(const Signature& signature, PyObject* kwnames, Py_ssize_t nargs) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, k))) {
            raise_format(PyExc_TypeError, "%.200s() keywords must be strings", signature.function);
        }
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (parameter_index(signature, keyword) < 0) {
            raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.function, keyword);
        }
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (parameter_index(signature, keyword) < nargs) {
            raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", signature.function,
                         keyword);
        }
    }
    // Reached when kwnames holds a valid name twice: the first match ends the search, so the
    // second is never counted.
    raise(PyExc_SystemError, "keyword arguments could not be bound");
}

}  // namespace

void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
    if (nargs > signature.count) raise_count(signature, nargs, true);
    for (Py_ssize_t i = 0; i < signature.count; ++i) out[i] = i < nargs ? args[i] : nullptr;

    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (keywords == 0) {
        if (nargs < signature.required) raise_count(signature, nargs, false);
        return;
    }

    // Vectorcall puts keyword values right after the positional ones, in kwnames order, so k
    // indexes both name and value.
    PyObject* const* keyword_values = args + nargs;
    Py_ssize_t used = 0;
    // Starting at nargs leaves a keyword for an already filled parameter unmatched: with
    // parameters a and b, f(1, 2, a=3) keeps used at 0, below the 1 keyword passed.
    for (Py_ssize_t i = nargs; i < signature.count; ++i) {
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            if (PyUnicode_Check(keyword) && names_parameter(keyword, signature.parameters[i])) {
                out[i] = keyword_values[k];
                ++used;
                break;
            }
        }
        // The count given is the number of parameters filled before the first gap.
        if (out[i] == nullptr && i < signature.required) raise_count(signature, i, false);
    }
    if (used < keywords) raise_stray_keyword(signature, kwnames, nargs);
}

}  // namespace capi
