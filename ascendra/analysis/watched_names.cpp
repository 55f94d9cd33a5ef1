#include "ascendra/analysis/watched_names.hpp"

#include "ascendra/analysis/known_functions.hpp"

namespace ascendra::analysis {
namespace {

// How many times a watched dictionary has changed one of the names that
// WatchedNames keeps. Plain data, touched only while holding the GIL.
std::uint64_t g_changes = 0;

bool is_kept_name(PyObject* key) noexcept {
    if (!PyUnicode_CheckExact(key)) return true;  // a str subclass may still compare equal to one
    const char* text = nullptr;
    switch (PyUnicode_GET_LENGTH(key)) {
        case 4: text = "stop"; break;
        case 5: text = "round"; break;
        case 8: text = "Quotalis"; break;
        case 10: text = "spin_wheel"; break;
        case 18: text = "Ascendra_Simulator"; break;
        default: return false;
    }
    return PyUnicode_CompareWithASCIIString(key, text) == 0;
}

int count_change(PyDict_WatchEvent, PyObject*, PyObject* key, PyObject*) noexcept {
    // Clearing, cloning and deallocation come without a key: any name may be gone.
    if (key == nullptr || is_kept_name(key)) ++g_changes;
    return 0;
}

// The process's one watcher, registered at first use; -1 when all are taken.
int watcher() {
    static const int id = [] {
        const int registered = PyDict_AddWatcher(count_change);
        if (registered < 0) PyErr_Clear();
        return registered;
    }();
    return id;
}

}  // namespace

WatchedNames::WatchedNames(const Module& module)
    : module_(module), builtins_(PyEval_GetBuiltins()), watching_(watcher() >= 0) {
    if (watching_) {
        capi::check_status(PyDict_Watch(watcher(), module.dict().get()));
        capi::check_status(PyDict_Watch(watcher(), builtins_));
    }
}

bool WatchedNames::fresh(const Entry& entry) const noexcept {
    return watching_ && entry.value && entry.changes == g_changes;
}

void WatchedNames::keep(Entry& entry, capi::Borrowed value) const {
    entry.value = capi::Owned::incref(value);
    entry.changes = g_changes;
}

PyObject* WatchedNames::find(Name name) const {
    PyObject* key = module_.name(name).get();
    PyObject* value = PyDict_GetItemWithError(module_.dict().get(), key);
    if (value == nullptr) {
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
        value = PyDict_GetItemWithError(builtins_, key);
        if (value == nullptr && PyErr_Occurred() != nullptr) capi::throw_pending();
    }
    return value;
}

capi::Owned WatchedNames::global(Entry& entry, Name name) {
    if (!fresh(entry)) {
        PyObject* value = find(name);
        if (value == nullptr) capi::raise_format(PyExc_NameError, "name '%U' is not defined", module_.name(name).get());
        keep(entry, capi::Borrowed(value));
    }
    return capi::Owned::incref(entry.value);
}

capi::Owned WatchedNames::stop() { return global(stop_, Name::stop); }

capi::Owned WatchedNames::simulator() { return global(simulator_, Name::Ascendra_Simulator); }

bool WatchedNames::round_is_builtin() {
    if (fresh(round_)) return round_is_builtin_;
    PyObject* value = find(Name::round);
    if (value == nullptr) return false;  // the object path reports the NameError where it arises
    keep(round_, capi::Borrowed(value));
    round_is_builtin_ = is_builtin_round(capi::Borrowed(value));
    return round_is_builtin_;
}

capi::Owned WatchedNames::spin_wheel() {
    // A module's class can be reassigned without touching any dictionary, so
    // the kept answer also needs Quotalis to be a plain module still.
    if (fresh(spin_wheel_) && fresh(quotalis_) && PyModule_CheckExact(quotalis_.value.get())) {
        return capi::Owned::incref(spin_wheel_.value);
    }
    capi::Owned quotalis = global(quotalis_, Name::Quotalis);
    capi::Borrowed name = module_.name(Name::spin_wheel);
    if (PyModule_CheckExact(quotalis.get())) {
        // ModuleType has no attribute of this name, so getattr is the dictionary's entry.
        PyObject* dict = PyModule_GetDict(quotalis.get());
        PyObject* wheel = PyDict_GetItemWithError(dict, name.get());
        if (wheel != nullptr) {
            if (watching_) {
                capi::check_status(PyDict_Watch(watcher(), dict));
                keep(spin_wheel_, capi::Borrowed(wheel));
            }
            return capi::Owned::incref(capi::Borrowed(wheel));
        }
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
    }
    return capi::getattr(quotalis, name);  // the full protocol: other objects, a module's __getattr__
}

}  // namespace ascendra::analysis
