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

PyObject* create_module(PyObject* spec, ModuleLifetime& record) noexcept {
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
        if (record.module != nullptr) {
            // CPython drops the pointer to this block without freeing it; the
            // execute step frees it once the new one is in place.
            if (void* state = PyModule_GetState(record.module)) record.abandoned_state = state;
            return Owned::incref(Borrowed(record.module));
        }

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

bool begin_execute(Borrowed module, ModuleLifetime& record, const char* module_name) {
    if (record.module != nullptr) {
        if (record.module == module.get()) return false;
        raise_format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     module_name);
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
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s", compiled, module_name,
                  shown);
    check_status(PyErr_WarnEx(PyExc_RuntimeWarning, message, 1));
}

void release_abandoned_state(ModuleLifetime& record, PyObject* module) noexcept {
    void* abandoned = record.abandoned_state;
    if (abandoned == nullptr) return;
    if (module != nullptr) {
        if (module != record.module) return;
        // Not yet replaced (the step failed before CPython allocated anew): keep it.
        if (PyModule_GetState(module) == abandoned) return;
    }
    record.abandoned_state = nullptr;
    // 3.12 allocates the state block with PyMem_Malloc (PyModule_ExecDef) and
    // frees it with PyMem_Free; another runtime may manage it otherwise, and
    // the block is then left alone.
    if ((Py_Version & 0xFFFF0000UL) == (PY_VERSION_HEX & 0xFFFF0000UL)) PyMem_Free(abandoned);
}

void raise_not_ready(const char* module_name) {
    raise_format(PyExc_RuntimeError,
                 "module '%s' is not initialised: an import of it has not finished; call again once it has",
                 module_name);
}

}  // namespace capi
