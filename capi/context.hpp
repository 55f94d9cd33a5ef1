// `with manager as value: return body(value)`, as CPython 3.12 runs the
// statement: `__enter__` and then `__exit__` looked up on the type, the error
// of the block visible as sys.exception() inside `__exit__`, and an error of
// `__exit__` chained to the block's error as its `__context__`.
#pragma once

#include "capi/error.hpp"
#include "capi/object.hpp"

namespace capi {

// type(object).<name> bound to `object`, found on the type's MRO as special
// methods are (never in the instance's own dictionary); null when the type
// has no such attribute.
[[nodiscard]] Owned special_method(Borrowed object, const char* name);

// With the block's error pending: exit(type, error, traceback) while that
// error is the one being handled. True when `__exit__` suppressed the error
// (nothing is pending then); false with the block's error pending again.
// Throws with the error of `__exit__`, or of its answer's truth test.
[[nodiscard]] bool exit_after_error(Borrowed exit);

template <typename Body>
Owned with_block(Borrowed manager, Body&& body) {
    Owned enter = special_method(manager, "__enter__");
    if (!enter) {
        raise_format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                     Py_TYPE(manager.get())->tp_name);
    }
    Owned exit = special_method(manager, "__exit__");
    if (!exit) {
        raise_format(PyExc_TypeError,
                     "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                     Py_TYPE(manager.get())->tp_name);
    }
    Owned value = call(enter);
    Owned result;
    try {
        result = body(value.borrow());
    } catch (...) {
        // Whatever left the block, `__exit__` sees it as the Python error it becomes.
        set_error_from_current_exception();
        if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "a block failed without an error");
        if (exit_after_error(exit)) return Owned::incref(none());
        throw PythonError{};
    }
    discard(call(exit, none(), none(), none()));
    return result;
}

}  // namespace capi
