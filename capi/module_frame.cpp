#include "capi/module_frame.hpp"

#include "capi/error.hpp"
#include "capi/object.hpp"

#include <cstdio>

namespace capi {
namespace {

// Copies spec.<from> to module.<to>; a spec attribute that does not exist is
// skipped, and so is a None value when `allow_none` is false.
void copy_spec_attribute(Borrowed spec, Borrowed module_dict, const char* from, const char* to, bool allow_none) {
    PyObject* value = PyObject_GetAttrString(spec.get(), from);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
        return;
    }
    Owned owned = Owned::steal(value);
    if (!allow_none && owned.is(none())) return;
    check_status(PyDict_SetItemString(module_dict.get(), to, owned.get()));
}

}  // namespace

PyObject* create_module(PyObject* spec, ModuleRecord& record) noexcept {
    return boundary([&]() -> Owned {
        PyInterpreterState* interpreter = PyInterpreterState_Get();
        const std::int64_t current = PyInterpreterState_GetID(interpreter);
        if (current < 0) throw_pending();
        if (record.interpreter_id == -1) {
            record.interpreter_id = current;
        } else if (record.interpreter_id != current) {
            raise(PyExc_ImportError,
                  "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        }
        if (record.module != nullptr) return Owned::incref(Borrowed(record.module));

        Owned name = check(PyObject_GetAttrString(spec, "name"));
        Owned module = check(PyModule_NewObject(name.get()));
        Borrowed dict(PyModule_GetDict(module.get()));
        copy_spec_attribute(Borrowed(spec), dict, "loader", "__loader__", true);
        copy_spec_attribute(Borrowed(spec), dict, "origin", "__file__", true);
        copy_spec_attribute(Borrowed(spec), dict, "parent", "__package__", true);
        copy_spec_attribute(Borrowed(spec), dict, "submodule_search_locations", "__path__", false);
        return module;
    });
}

bool begin_execute(Borrowed module, ModuleRecord& record, const char* module_name) {
    if (record.module != nullptr) {
        if (record.module == module.get()) return false;
        raise_format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", module_name);
    }
    record.module = module.get();
    return true;
}

void warn_on_version_mismatch(const char* module_name) {
    char compiled[5];
    std::snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    const char* running = Py_GetVersion();

    // "3.12" must be followed by something other than a digit ("3.120" is not 3.12).
    bool same = true;
    for (int i = 0; i < static_cast<int>(sizeof compiled); ++i) {
        if (compiled[i] == '\0') {
            same = running[i] < '0' || running[i] > '9';
            break;
        }
        if (running[i] != compiled[i]) {
            same = false;
            break;
        }
    }
    if (same) return;

    // The running version's leading digits and first point, at most four characters.
    char shown[5] = {};
    bool seen_point = false;
    for (int i = 0; i < 4; ++i) {
        const char c = running[i];
        if (c == '.') {
            if (seen_point) break;
            seen_point = true;
        } else if (c < '0' || c > '9') {
            break;
        }
        shown[i] = c;
    }
    char message[200];
    std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                  compiled, module_name, shown);
    check_status(PyErr_WarnEx(PyExc_RuntimeWarning, message, 1));
}

void add_functions(Borrowed module, PyMethodDef* table, const char* module_name) {
    Owned name = text(module_name);
    for (PyMethodDef* def = table; def->ml_name != nullptr; ++def) {
        Owned function = check(PyCFunction_NewEx(def, module.get(), name.get()));
        check_status(PyModule_AddObjectRef(module.get(), def->ml_name, function.get()));
    }
}

void forget_module(ModuleRecord& record, PyObject* module) noexcept {
    if (record.module == module) record.module = nullptr;
}

}  // namespace capi
