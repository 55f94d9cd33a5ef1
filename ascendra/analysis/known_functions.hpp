// Built-in functions whose C code the analysis may run itself instead of
// calling them: the interpreter's own `round`, and this module's functions.
// Only identity of the C code counts, so a host that rebinds a name to
// anything else is always called.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::analysis {

// Whether `round`, looked up now as the module's code would (its namespace,
// then the built-ins), is the interpreter's built-in round. A missing name is
// not an error here: the caller then takes the path that reports it.
[[nodiscard]] bool builtin_round_in_scope(const Module& module);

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
