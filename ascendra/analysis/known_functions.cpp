#include "ascendra/analysis/known_functions.hpp"

#include <cstring>

namespace ascendra::analysis {
namespace {

// The C function of the built-in round, from the method table of the
// builtins module's definition: rebinding builtins.round changes the
// module's namespace, never this table. Null when there is nothing to trust.
PyCFunction find_builtin_round() {
    capi::Owned builtins = capi::check(PyImport_ImportModule("builtins"));
    PyModuleDef* definition = PyModule_GetDef(builtins.get());
    if (definition == nullptr) {
        PyErr_Clear();  // not an extension module: no fast path
        return nullptr;
    }
    for (PyMethodDef* method = definition->m_methods; method != nullptr && method->ml_name != nullptr; ++method) {
        if (std::strcmp(method->ml_name, "round") == 0) return method->ml_meth;
    }
    return nullptr;
}

// A code address of the running interpreter, the same for the whole process.
PyCFunction builtin_round() {
    static const PyCFunction function = find_builtin_round();
    return function;
}

}  // namespace

bool is_builtin_round(capi::Borrowed callable) {
    PyObject* object = callable.get();
    return PyCFunction_Check(object) && PyCFunction_GET_FUNCTION(object) == builtin_round();
}

}  // namespace ascendra::analysis
