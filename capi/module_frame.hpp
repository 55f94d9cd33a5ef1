// The life cycle both extension modules share: one interpreter per process,
// one module object per process, no re-initialisation, and a warning when the
// running interpreter is not the one the module was built for.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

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
