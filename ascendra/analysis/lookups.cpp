#include "ascendra/analysis/lookups.hpp"

#include "ascendra/module_state.hpp"

#include <cstring>
#include <utility>

namespace ascendra::analysis {
namespace {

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
    return PyUnicode_CompareWithASCIIString(key, text) == 0;  // sets no error
}

int count_change(PyDict_WatchEvent, PyObject*, PyObject* key, PyObject*) noexcept {
    // Clearing, cloning and deallocation come without a key: any name may be gone.
    if (key == nullptr || is_kept_name(key)) ++g_changes;
    return 0;
}

// The C function of the built-in round, from the method table of the
// builtins module's definition: rebinding builtins.round changes the
// module's namespace, never this table. Null when there is nothing to trust.
PyCFunction find_builtin_round() {
    capi::Owned builtins = capi::check(PyImport_ImportModule("builtins"));
    PyModuleDef* definition = PyModule_GetDef(builtins.get());
    if (definition == nullptr) {
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
        return nullptr;  // not an extension module: no fast path
    }
    for (PyMethodDef* method = definition->m_methods; method != nullptr && method->ml_name != nullptr; ++method) {
        if (std::strcmp(method->ml_name, "round") == 0) return method->ml_meth;
    }
    return nullptr;
}

// A code address of the running interpreter, the same for the whole process.
bool is_builtin_round(PyObject* callable) {
    static const PyCFunction function = find_builtin_round();
    return function != nullptr && PyCFunction_Check(callable) && PyCFunction_GET_FUNCTION(callable) == function;
}

LookupCache& cache_of(const Module& module) {
    return module.data().lookups;
}

}  // namespace

// -- LookupCache ------------------------------------------------------------------

int LookupCache::watcher() noexcept {
    if (registration_ == 0) {
        const int id = PyDict_AddWatcher(count_change);
        if (id < 0) {
            PyErr_Clear();  // "no more dict watcher IDs available": every read is a look-up
            registration_ = -1;
        } else {
            registration_ = id + 1;
        }
    }
    return registration_ > 0 ? registration_ - 1 : -1;
}

bool LookupCache::watch(capi::Borrowed dict) {
    for (PyObject* watched : watched_) {
        if (watched == dict.get()) return true;
    }
    for (PyObject*& slot : watched_) {
        if (slot != nullptr) continue;
        capi::check_status(PyDict_Watch(watcher(), dict.get()));
        slot = capi::Owned::incref(dict).release();
        return true;
    }
    return false;
}

void LookupCache::unwatch_all() noexcept {
    // Taken out first: releasing a dictionary may run code that calls in again.
    const auto watched = std::exchange(watched_, {});
    capi::with_error_set_aside([&] {
        for (PyObject* dict : watched) {
            if (dict == nullptr) continue;
            if (PyDict_Unwatch(registration_ - 1, dict) < 0) PyErr_Clear();  // a dict and our id: cannot fail
            capi::Owned released = capi::Owned::steal(dict);
        }
    });
}

void LookupCache::leave() noexcept {
    if (--calls_ == 0 && registration_ > 0) unwatch_all();
}

void LookupCache::release() noexcept {
    if (registration_ <= 0) return;
    unwatch_all();
    capi::with_error_set_aside([&] {
        if (PyDict_ClearWatcher(registration_ - 1) < 0) PyErr_Clear();  // ours: cannot fail
    });
    registration_ = 0;
}

// -- WatchedNames -----------------------------------------------------------------

WatchedNames::WatchedNames(const Module& module)
    : module_(module), cache_(cache_of(module)), builtins_(PyEval_GetBuiltins()) {
    cache_.enter();
    try {
        watching_ = cache_.watcher() >= 0 && cache_.watch(module.dict()) && cache_.watch(capi::Borrowed(builtins_));
    } catch (...) {
        cache_.leave();
        throw;
    }
}

WatchedNames::~WatchedNames() {
    // The kept answers go first: they may be the last references to a watched dictionary's values.
    stop_.value.reset();
    quotalis_.value.reset();
    spin_wheel_.value.reset();
    round_.value.reset();
    simulator_.value.reset();
    cache_.leave();
}

void WatchedNames::keep(Entry& entry, capi::Borrowed value) const {
    entry.value = capi::Owned::incref(value);
    entry.changes = watching_ ? g_changes : kNever;
}

PyObject* WatchedNames::find(capi::Borrowed key) const {
    PyObject* value = PyDict_GetItemWithError(module_.dict().get(), key.get());
    if (value == nullptr) {
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
        value = PyDict_GetItemWithError(builtins_, key.get());
        if (value == nullptr && PyErr_Occurred() != nullptr) capi::throw_pending();
    }
    return value;
}

capi::Borrowed WatchedNames::global(Entry& entry, capi::Borrowed key) {
    if (!fresh(entry)) {
        PyObject* value = find(key);
        if (value == nullptr) capi::raise_format(PyExc_NameError, "name '%U' is not defined", key.get());
        keep(entry, capi::Borrowed(value));
    }
    return entry.value;
}

capi::Borrowed WatchedNames::look_up_stop() {
    return global(stop_, module_.name(Name::stop));
}

capi::Owned WatchedNames::simulator() {
    return capi::Owned::incref(global(simulator_, module_.name(Name::Ascendra_Simulator)));
}

bool WatchedNames::look_up_round() {
    PyObject* value = find(module_.name(Name::round));
    if (value == nullptr) return false;  // round() reports the NameError where it arises
    keep(round_, capi::Borrowed(value));
    round_is_builtin_ = is_builtin_round(value);
    return round_is_builtin_;
}

capi::Owned WatchedNames::round() {
    if (!fresh(round_)) {
        capi::Borrowed found = global(round_, module_.name(Name::round));
        round_is_builtin_ = is_builtin_round(found.get());
    }
    return capi::Owned::incref(round_.value);
}

capi::Owned WatchedNames::spin_wheel() {
    // A module's class can be reassigned without touching any dictionary, so
    // the kept answer also needs Quotalis to be a plain module still. The
    // kept reference holds the wheel for as long as it runs.
    if (fresh(spin_wheel_) && fresh(quotalis_) && PyModule_CheckExact(quotalis_.value.get())) {
        return capi::call(spin_wheel_.value);
    }
    capi::Owned quotalis = capi::Owned::incref(global(quotalis_, module_.name(Name::Quotalis)));
    capi::Borrowed name = module_.name(Name::spin_wheel);
    capi::Owned wheel;
    if (PyModule_CheckExact(quotalis.get())) {
        // ModuleType has no attribute of this name, so getattr is the dictionary's entry.
        capi::Borrowed dict(PyModule_GetDict(quotalis.get()));
        PyObject* found = PyDict_GetItemWithError(dict.get(), name.get());
        if (found == nullptr && PyErr_Occurred() != nullptr) capi::throw_pending();
        wheel = capi::Owned::incref(capi::Borrowed(found));
        if (wheel && watching_ && cache_.watch(dict)) keep(spin_wheel_, wheel);
    }
    if (!wheel) wheel = capi::getattr(quotalis, name);  // the full protocol: other objects, a module's __getattr__
    return capi::call(wheel);
}

}  // namespace ascendra::analysis
