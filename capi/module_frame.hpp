// The life cycle both extension modules share: one interpreter per process,
// one module object per process, no re-initialisation, and a warning when the
// running interpreter is not the one the module was built for.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace capi {

// Process-wide facts about one extension module. Plain data only: the module
// pointer is borrowed and cleared by the module's m_free, so nothing here
// outlives the interpreter.
struct ModuleRecord {
    std::int64_t interpreter_id = -1;  // the interpreter that first created the module
    PyObject* module = nullptr;        // the executed module object, if it is alive
};

// The Py_mod_create step: checks the interpreter, returns the existing module
// object if there is one, else a new module named and filled from the spec.
[[nodiscard]] PyObject* create_module(PyObject* spec, ModuleRecord& record) noexcept;

// The opening of the Py_mod_exec step. Returns false when this module object
// was already executed (nothing left to do); throws RuntimeError when another
// module object was; otherwise records `module` and returns true.
[[nodiscard]] bool begin_execute(Borrowed module, ModuleRecord& record, const char* module_name);

// Issues the version RuntimeWarning when the running interpreter is not 3.12
// (throws when warnings are errors).
void warn_on_version_mismatch(const char* module_name);

// For m_free: the module is gone.
void forget_module(ModuleRecord& record, PyObject* module) noexcept;

}  // namespace capi

namespace capi {

// The whole Py_mod_exec step around `fill`, which binds the module's attributes.
// A failure forgets the half-built module, so that a later import starts over.
template <typename Fill>
int execute_module(PyObject* module, ModuleRecord& record, const char* module_name, Fill&& fill) noexcept {
    try {
        if (!begin_execute(Borrowed(module), record, module_name)) return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
    try {
        warn_on_version_mismatch(module_name);
        fill(Borrowed(module));
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        forget_module(record, module);
        if (PyErr_Occurred() == nullptr) PyErr_Format(PyExc_ImportError, "init %s", module_name);
        return -1;
    }
}

}  // namespace capi

namespace capi {

// A METH_FASTCALL | METH_KEYWORDS function as the PyMethodDef field wants it.
template <typename Function>
[[nodiscard]] PyCFunction as_method(Function function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Binds the functions of `table` (null-terminated) on the module, in order, as
// built-in functions whose module is `module_name`.
void add_functions(Borrowed module, PyMethodDef* table, const char* module_name);

// The Py_mod_exec step of a module whose state is `State` with its interned
// `names` made from `texts`.
template <typename State, std::size_t N, typename Fill>
int execute_module_with_names(PyObject* module, ModuleRecord& record, const char* module_name,
                              const std::array<const char*, N>& texts, Fill&& fill) noexcept {
    // CPython gives a module that Py_mod_create hands back a fresh, empty
    // state block (the old one is not freed); the names must be there before
    // any function runs.
    auto* state = static_cast<State*>(PyModule_GetState(module));
    if (state == nullptr) return -1;
    if (!state->names.ready()) {
        const int status = status_boundary([&] { state->names.create(texts); });
        if (status < 0) return status;
    }
    return execute_module(module, record, module_name, fill);
}

// The m_free of such a module.
template <typename State>
void free_module_with_names(void* module, ModuleRecord& record) noexcept {
    auto* object = static_cast<PyObject*>(module);
    if (auto* state = static_cast<State*>(PyModule_GetState(object))) state->names.clear();
    forget_module(record, object);
}

}  // namespace capi
