// Object operations that throw PythonError on failure: attributes, calls,
// truth, comparisons and number arithmetic, each as Python would do it.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <string_view>

namespace capi {

// An object's type, borrowed: every instance keeps its type alive.
[[nodiscard]] inline Borrowed type_of(Borrowed object) noexcept {
    return Borrowed(reinterpret_cast<PyObject*>(Py_TYPE(object.get())));
}

[[nodiscard]] inline Owned getattr(Borrowed object, Borrowed name) {
    return check(PyObject_GetAttr(object.get(), name.get()));
}

// getattr with a default for a missing attribute (other errors propagate).
[[nodiscard]] inline Owned getattr_or_null(Borrowed object, Borrowed name) {
    PyObject* value = PyObject_GetAttr(object.get(), name.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
    }
    return Owned::steal(value);
}

// Drops the result of a call made only for its effect: `discard(call(f, x));`
inline void discard(Owned&&) noexcept {}

// Calls with positional arguments through vectorcall: no tuple, no format string.
template <typename... Args>
[[nodiscard]] Owned call(Borrowed callable, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return check(PyObject_Vectorcall(callable.get(), nullptr, 0, nullptr));  // nothing to lend a slot to
    } else {
        std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, Borrowed(args).get()...};
        return check(PyObject_Vectorcall(callable.get(), stack.data() + 1,
                                         sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
}

// A call without arguments, by the cheapest way the callable's type offers:
// vectorcall, or, for a type without it (a method-wrapper such as an
// iterator's bound __next__, an instance of a class with __call__), its
// tp_call with `empty_tuple`, as PyObject_Call does it, where
// PyObject_Vectorcall would first build that tuple at every call. The type is
// read at every call: a heap type's instance may change its class. For loops
// of calls, which take the empty tuple (PyTuple_New(0)) once.
[[nodiscard]] inline Owned call_without_arguments(Borrowed callable, Borrowed empty_tuple) {
    assert(PyTuple_CheckExact(empty_tuple.get()) && PyTuple_GET_SIZE(empty_tuple.get()) == 0);
    PyObject* const function = callable.get();
    if (PyType_HasFeature(Py_TYPE(function), Py_TPFLAGS_HAVE_VECTORCALL)) {
        return check(PyObject_Vectorcall(function, nullptr, 0, nullptr));
    }
    return check(PyObject_Call(function, empty_tuple.get(), nullptr));
}

// obj.name(*args), without building a bound method.
template <typename... Args>
[[nodiscard]] Owned call_method(Borrowed object, Borrowed name, const Args&... args) {
    std::array<PyObject*, sizeof...(Args) + 1> stack{object.get(), Borrowed(args).get()...};
    return check(PyObject_VectorcallMethod(name.get(), stack.data(),
                                           (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Calls with positional arguments and one trailing keyword argument.
template <typename... Args>
[[nodiscard]] Owned call_with_keyword(Borrowed callable, Borrowed keyword, Borrowed keyword_value,
                                      const Args&... args) {
    std::array<PyObject*, sizeof...(Args) + 2> stack{nullptr, Borrowed(args).get()..., keyword_value.get()};
    Owned names = check(PyTuple_Pack(1, keyword.get()));
    return check(PyObject_Vectorcall(callable.get(), stack.data() + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     names.get()));
}

[[nodiscard]] inline bool truth(Borrowed object) {
    return check_status(PyObject_IsTrue(object.get())) != 0;
}

// `a OP b` followed by its truth test, as in `if a OP b:`. The objects always
// answer themselves: no identity shortcut, so a NaN is not equal to itself.
[[nodiscard]] inline bool compare(Borrowed a, Borrowed b, int op) {
    Owned answer = check(PyObject_RichCompare(a.get(), b.get(), op));
    if (answer.is(Borrowed(Py_True))) return true;
    if (answer.is(Borrowed(Py_False))) return false;
    return truth(answer);
}

[[nodiscard]] inline bool equals(Borrowed a, Borrowed b) {
    return compare(a, b, Py_EQ);
}

[[nodiscard]] inline Owned add(Borrowed a, Borrowed b) {
    return check(PyNumber_Add(a.get(), b.get()));
}
[[nodiscard]] inline Owned subtract(Borrowed a, Borrowed b) {
    return check(PyNumber_Subtract(a.get(), b.get()));
}
[[nodiscard]] inline Owned multiply(Borrowed a, Borrowed b) {
    return check(PyNumber_Multiply(a.get(), b.get()));
}
[[nodiscard]] inline Owned true_divide(Borrowed a, Borrowed b) {
    return check(PyNumber_TrueDivide(a.get(), b.get()));
}

[[nodiscard]] inline Owned item(Borrowed container, Py_ssize_t index) {
    Owned key = check(PyLong_FromSsize_t(index));
    return check(PyObject_GetItem(container.get(), key.get()));
}
[[nodiscard]] inline Owned item(Borrowed container, Borrowed key) {
    return check(PyObject_GetItem(container.get(), key.get()));
}
inline void set_item(Borrowed container, Borrowed key, Borrowed value) {
    check_status(PyObject_SetItem(container.get(), key.get(), value.get()));
}

[[nodiscard]] inline Owned str(Borrowed object) {
    return check(PyObject_Str(object.get()));
}
[[nodiscard]] inline Owned text(std::string_view utf8) {
    return check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
[[nodiscard]] inline Owned integer(long long value) {
    return check(PyLong_FromLongLong(value));
}
[[nodiscard]] inline Owned floating(double value) {
    return check(PyFloat_FromDouble(value));
}
[[nodiscard]] inline Owned boolean(bool value) {
    return Owned::incref(Borrowed(value ? Py_True : Py_False));
}

[[nodiscard]] inline Owned new_list() {
    return check(PyList_New(0));
}
inline void append(Borrowed list, Borrowed value) {
    check_status(PyList_Append(list.get(), value.get()));
}

template <typename... Args>
[[nodiscard]] Owned tuple(const Args&... items) {
    return check(PyTuple_Pack(sizeof...(Args), Borrowed(items).get()...));
}

[[nodiscard]] inline Owned import(Borrowed name) {
    return check(PyImport_Import(name.get()));
}

// Lets pending signals run their handlers (KeyboardInterrupt from Ctrl-C).
inline void check_signals() {
    check_status(PyErr_CheckSignals());
}

}  // namespace capi
