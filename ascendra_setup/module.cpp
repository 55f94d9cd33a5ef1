// The Ascendra_Setup module: multi-phase initialisation through the shared
// frame; importing it installs the strategy into the host's interface files.
#include "ascendra_setup/fragments.hpp"
#include "ascendra_setup/functions.hpp"
#include "ascendra_setup/installer_run.hpp"
#include "ascendra_setup/module_state.hpp"
#include "capi/module_frame.hpp"
#include "capi/object.hpp"

namespace ascendra_setup {
namespace {

capi::ModuleRecord<ModuleData> g_record;  // plain data; see ModuleRecord

constexpr const char* kModuleName = "Ascendra_Setup";

// The order of this table is the order in which the functions are bound.
PyMethodDef g_functions[] = {
    {"add_code_after_line", capi::as_method(add_code_after_line), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"add_code_after_two_lines", capi::as_method(add_code_after_two_lines), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"add_code_after_three_lines", capi::as_method(add_code_after_three_lines), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"delete_blocks_from_html_file", capi::as_method(delete_blocks_from_html_file), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"delete_blocks_from_js_file", capi::as_method(delete_blocks_from_js_file), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

struct BoundFragment {
    Name name;
    fragments::Fragment fragment;
};

constexpr BoundFragment kFragments[] = {
    {Name::code1, fragments::Fragment::menu_entry},
    {Name::code2, fragments::Fragment::options_panel},
    {Name::code3, fragments::Fragment::toggle_call},
    {Name::code4, fragments::Fragment::toggle_function},
};

void fill_module(capi::Borrowed object) {
    const Module module(object);
    for (Name name : {Name::os, Name::sys}) {
        capi::Owned imported = capi::import(module.name(name));
        module.set_global(name, imported);
    }

    capi::add_functions(object, g_functions);
    for (const BoundFragment& bound : kFragments) {
        capi::Owned text = fragments::text(bound.fragment);
        module.set_global(bound.name, text);
    }

    run_installation(module);
}

int exec_module(PyObject* module) noexcept {
    return capi::execute_module(module, g_record, kModuleName, fill_module);
}

PyObject* create_module(PyObject* spec, PyModuleDef*) noexcept { return capi::create_module(spec, g_record); }

int traverse_module(PyObject* module, visitproc visit, void* arg) noexcept {
    return capi::traverse_module(g_record, module, visit, arg);
}

int clear_module(PyObject* module) noexcept {
    capi::forget_module(g_record, module);
    return 0;
}

void free_module(void* module) noexcept { capi::forget_module(g_record, static_cast<PyObject*>(module)); }

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,
    0,  // the state block only marks the module executed; see capi/module_frame.hpp
    nullptr,
    g_slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace

ModuleData& module_data(capi::Borrowed module) { return capi::module_data(g_record, module, kModuleName); }

}  // namespace ascendra_setup

PyMODINIT_FUNC PyInit_Ascendra_Setup() { return PyModuleDef_Init(&ascendra_setup::g_definition); }
