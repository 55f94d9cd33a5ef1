// `with manager as value: return body(value)`, with the exit call that Python
// makes on both paths.
#pragma once

#include "capi/error.hpp"
#include "capi/object.hpp"

namespace capi {

template <typename Body>
Owned with_block(Borrowed manager, Body&& body) {
    Owned exit = check(PyObject_GetAttrString(manager.get(), "__exit__"));
    Owned enter = check(PyObject_GetAttrString(manager.get(), "__enter__"));
    Owned value = call(enter);
    Owned result;
    try {
        result = body(value.borrow());
    } catch (const PythonError&) {
        PendingError pending;
        Borrowed exception = pending.exception();
        Owned type = Owned::incref(Borrowed(reinterpret_cast<PyObject*>(Py_TYPE(exception.get()))));
        PyObject* traceback = PyException_GetTraceback(exception.get());
        Owned traceback_ref = traceback != nullptr ? Owned::steal(traceback) : Owned::incref(none());
        Owned suppress = call(exit, type, exception, traceback_ref);
        if (!truth(suppress)) pending.restore_and_throw();
        return Owned::incref(none());
    }
    Owned ignored = call(exit, none(), none(), none());
    return result;
}

}  // namespace capi
