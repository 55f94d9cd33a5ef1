// Built-in functions whose C code the analysis may run itself instead of
// calling them: the interpreter's own `round`, and this module's functions.
// Only the identity of the C code counts, so whatever else a host binds to
// those names is always called.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::analysis {

// Whether `callable` is the interpreter's built-in round.
[[nodiscard]] bool is_builtin_round(capi::Borrowed callable);

using FastcallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

// Whether `callable` is this module's built-in function implemented by `implementation`.
[[nodiscard]] inline bool is_module_function(capi::Borrowed callable, FastcallFunction implementation,
                                             const Module& module) noexcept {
    PyObject* object = callable.get();
    return PyCFunction_Check(object) &&
           PyCFunction_GET_FUNCTION(object) ==
               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(implementation)) &&
           PyCFunction_GET_SELF(object) == module.object().get();
}

}  // namespace ascendra::analysis
