// `a, b = value` with Python's own errors.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cstddef>

namespace capi {

// Takes exactly N items through the iterator protocol and returns them as owned references in
// iteration order; any other outcome throws, and the items already taken are released.
template <std::size_t N>
[[nodiscard]] std::array<Owned, N> unpack(Borrowed value) {
    // Asked before the call: nothing but the error calls may follow a failure.
    const bool iterable = Py_TYPE(value.get())->tp_iter != nullptr || PySequence_Check(value.get()) != 0;
    PyObject* iterator = PyObject_GetIter(value.get());
    if (iterator == nullptr) {
        // An error raised inside an existing __iter__ keeps its own message, even a TypeError.
        if (!iterable && PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.get())->tp_name);
        }
        throw_pending();
    }
    Owned iter = Owned::steal(iterator);
    std::array<Owned, N> items;
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* next = PyIter_Next(iter.get());
        if (next == nullptr) {
            // Null means exhausted or failed, and only the pending exception tells which. With N =
            // 2 and one item, i is 1 here: "expected 2, got 1".
            if (PyErr_Occurred() != nullptr) throw_pending();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", N, i);
        }
        items[i] = Owned::steal(next);
    }
    // One step past N is enough to detect a surplus, so an endless iterator also ends here.
    PyObject* extra = PyIter_Next(iter.get());
    if (extra != nullptr) {
        Py_DECREF(extra);
        raise_format(PyExc_ValueError, "too many values to unpack (expected %zu)", N);
    }
    if (PyErr_Occurred() != nullptr) throw_pending();
    return items;
}

}  // namespace capi
