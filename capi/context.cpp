#include "capi/context.hpp"

namespace capi {
namespace {

// The exception being handled, as the statement's handler sets it for the
// duration of the `__exit__` call and then puts back what was there.
class HandledException {
public:
    explicit HandledException(Borrowed exception) noexcept {
        // The C API reads the innermost exception handled anywhere on the
        // stack but writes only the current frame's entry: what reads back
        // the same with that entry emptied came from further out, and the
        // entry is emptied again afterwards rather than made to hold it.
        Owned seen = Owned::steal(PyErr_GetHandledException());
        PyErr_SetHandledException(nullptr);
        Owned outer = Owned::steal(PyErr_GetHandledException());
        if (!seen.is(outer)) previous_ = std::move(seen);
        PyErr_SetHandledException(exception.get());
    }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;
    ~HandledException() { PyErr_SetHandledException(previous_.get()); }

private:
    Owned previous_;
};

}  // namespace

Owned special_method(Borrowed object, const char* name) {
    Owned key = check(PyUnicode_InternFromString(name));
    auto* type = Py_TYPE(object.get());
    Owned mro = Owned::incref(Borrowed(type->tp_mro));
    Owned attribute;
    const Py_ssize_t count = mro ? PyTuple_GET_SIZE(mro.get()) : 0;
    for (Py_ssize_t i = 0; i < count && !attribute; ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i));
        Owned dict = check(PyType_GetDict(base));
        PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());
        if (found == nullptr && PyErr_Occurred() != nullptr) throw_pending();
        attribute = Owned::incref(Borrowed(found));
    }
    if (!attribute) return attribute;
    descrgetfunc get = Py_TYPE(attribute.get())->tp_descr_get;
    if (get == nullptr) return attribute;
    return check(get(attribute.get(), object.get(), reinterpret_cast<PyObject*>(type)));
}

bool exit_after_error(Borrowed exit) {
    Owned error = Owned::steal(PyErr_GetRaisedException());
    const HandledException handled(error);
    Owned type = Owned::incref(Borrowed(reinterpret_cast<PyObject*>(Py_TYPE(error.get()))));
    PyObject* traceback = PyException_GetTraceback(error.get());
    Owned traceback_ref = traceback != nullptr ? Owned::steal(traceback) : Owned::incref(none());
    Owned answer = call(exit, type, error, traceback_ref);
    if (truth(answer)) return true;
    PyErr_SetRaisedException(error.release());
    return false;
}

}  // namespace capi
