// The Ascendra module: the attributes it binds at import, its seven
// functions and two private ones, on the shared module frame.
#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/module_frame.hpp"
#include "capi/object.hpp"

namespace ascendra {
namespace {

// Describes the extension module to the shared frame, which takes this struct as its template
// argument, and fills the module's namespace. The function tables pair Python names with C entry
// points, while `fill` imports what those functions reach through globals and then binds the
// functions themselves. The helpers below it go through a `Module` view, so names come from the
// module's own name table. The init function at the end only hands over the definition.
struct Ascendra {
    using Data = ModuleData;

    // The order of this table is the order in which the functions are bound.
    static inline PyMethodDef functions[] = {
        {"send_email", capi::as_method(send_email), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"read_data_from_file", read_data_from_file, METH_O, nullptr},
        {"process_data", process_data, METH_O, nullptr},
        {"Ascendra_Strategy", capi::as_method(ascendra_strategy), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"Ascendra_Simulator", capi::as_method(ascendra_simulator), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"Ascendra_Percentage", capi::as_method(ascendra_percentage), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"Ascendra_Optimal_Base_Unit", capi::as_method(ascendra_optimal_base_unit), METH_FASTCALL | METH_KEYWORDS,
         nullptr},
        {nullptr, nullptr, 0, nullptr},
    };

    // Bound after the seven, under names a host does not call: the address
    // check send_email makes, and the masking of its failure line.
    static inline PyMethodDef private_functions[] = {
        {"_check_address", capi::as_method(check_address), METH_FASTCALL | METH_KEYWORDS,
         "_check_address(address, label): the one envelope address of `address`, checked as send_email checks "
         "to_addr; TypeError or ValueError naming `label` otherwise."},
        {"_mask_password", capi::as_method(mask_password), METH_FASTCALL | METH_KEYWORDS,
         "_mask_password(text, password, username=None): `text` with every spelling of the password that "
         "send_email masks in its failure line replaced by ********."},
        {nullptr, nullptr, 0, nullptr},
    };

    static void fill(capi::Borrowed object);
};

using Frame = capi::ModuleFrame<Ascendra>;

// Imports are stored as ordinary module globals because `Host` looks them up by name at each call;
// a pointer cached here would miss a later rebinding.
void bind(const Module& module, Name name, capi::Owned value) {
    module.set_global(name, value);
}

// One name serves as both the import path and the global, so this form suits only undotted
// modules.
capi::Owned import_named(const Module& module, Name name) {
    return capi::import(module.name(name));
}

// `from <module_path> import <name>`
capi::Owned import_from(const Module& module, const char* module_path, Name name) {
    // The import must yield the last module of a dotted path: for "email.mime.multipart",
    // `MIMEMultipart` is read straight from the result.
    capi::Owned path = capi::text(module_path);
    capi::Owned imported = capi::import(path);
    capi::Owned value = capi::getattr_or_null(imported, module.name(name));
    // A missing attribute is reported as ImportError, as Python's own from-import does.
    if (!value) {
        capi::raise_format(PyExc_ImportError, "cannot import name '%U' from '%s'", module.name(name).get(),
                           module_path);
    }
    return value;
}

void Ascendra::fill(capi::Borrowed object) {
    const Module module(object);
    bind(module, Name::Rotavia, import_named(module, Name::Rotavia));
    bind(module, Name::time, import_named(module, Name::time));
    // The global `datetime` is the class inside the module of the same name, not the module.
    bind(module, Name::datetime, import_from(module, "datetime", Name::datetime));
    bind(module, Name::os, import_named(module, Name::os));
    bind(module, Name::json, import_named(module, Name::json));
    bind(module, Name::Quotalis, import_named(module, Name::Quotalis));
    bind(module, Name::Plotvane, import_named(module, Name::Plotvane));
    bind(module, Name::pyautogui, import_named(module, Name::pyautogui));
    bind(module, Name::MIMEMultipart, import_from(module, "email.mime.multipart", Name::MIMEMultipart));
    bind(module, Name::MIMEText, import_from(module, "email.mime.text", Name::MIMEText));
    bind(module, Name::smtplib, import_named(module, Name::smtplib));
    Frame::bind_functions(object);
    capi::add_functions(object, private_functions);
}

}  // namespace

}  // namespace ascendra

PyMODINIT_FUNC PyInit_Ascendra() noexcept {
    // Returning the definition selects multi-phase initialisation: the interpreter creates the
    // module object afterwards, so nothing can be bound at this point.
    return PyModuleDef_Init(ascendra::Frame::definition());
}
