// The Ascendra_Setup module: multi-phase initialisation through the shared
// frame; importing it installs the strategy into the host's interface files.
#include "capi/arguments.hpp"
#include "capi/module_frame.hpp"
#include "capi/object.hpp"

namespace ascendra_setup {
namespace {

capi::ModuleRecord g_record;  // plain data; see ModuleRecord

constexpr const char* kModuleName = "Ascendra_Setup";

constexpr capi::Parameters<3> kInsertParameters{"add_code_after_line", {"file_path", "code_to_add", "target_line"}};

PyObject* not_yet(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kInsertParameters, args, nargs, kwnames);
        (void)arguments;
        capi::raise(PyExc_NotImplementedError, "Ascendra_Setup");
    });
}

PyMethodDef g_functions[] = {
    {"add_code_after_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(not_yet)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void fill_module(capi::Borrowed module) {
    for (const char* name : {"os", "sys"}) {
        capi::Owned imported = capi::check(PyImport_ImportModule(name));
        capi::check_status(PyModule_AddObjectRef(module.get(), name, imported.get()));
    }
    capi::Owned module_name = capi::text(kModuleName);
    for (PyMethodDef* def = g_functions; def->ml_name != nullptr; ++def) {
        capi::Owned function = capi::check(PyCFunction_NewEx(def, module.get(), module_name.get()));
        capi::check_status(PyModule_AddObjectRef(module.get(), def->ml_name, function.get()));
    }
}

int exec_module(PyObject* module) noexcept { return capi::execute_module(module, g_record, kModuleName, fill_module); }

PyObject* create_module(PyObject* spec, PyModuleDef*) noexcept { return capi::create_module(spec, g_record); }

void free_module(void* module) noexcept { capi::forget_module(g_record, static_cast<PyObject*>(module)); }

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, kModuleName, nullptr, 0, nullptr, g_slots, nullptr, nullptr, free_module,
};

}  // namespace
}  // namespace ascendra_setup

PyMODINIT_FUNC PyInit_Ascendra_Setup() { return PyModuleDef_Init(&ascendra_setup::g_definition); }
