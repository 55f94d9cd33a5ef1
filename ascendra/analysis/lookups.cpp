#include "ascendra/analysis/lookups.hpp"

#include "ascendra/module_state.hpp"

#include <cstring>
#include <limits>
#include <utility>

namespace ascendra {

// The data block's look-up cache is the analysis' own: the block only holds it.
ModuleData::ModuleData() : ModuleDataBase(kNameTexts), lookups(std::make_unique<analysis::LookupCache>()) {}
ModuleData::~ModuleData() = default;

namespace analysis {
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
// definition of the module that the built-ins' `round` belongs to: rebinding
// builtins.round changes that module's namespace, never this table. Read from
// the built-ins as they are, with no import: an import would run the
// overridable __import__. Null when there is nothing to trust (`round` is not
// a function of an extension module now), and every round is then called.
PyCFunction find_builtin_round() {
    PyObject* builtins = PyEval_GetBuiltins();                  // borrowed; the interpreter's while the module executes
    PyObject* round = PyDict_GetItemString(builtins, "round");  // borrowed; sets no error
    if (round == nullptr || !PyCFunction_Check(round)) return nullptr;
    PyObject* owner = PyCFunction_GET_SELF(round);
    if (owner == nullptr || !PyModule_Check(owner)) return nullptr;
    PyModuleDef* definition = PyModule_GetDef(owner);
    if (definition == nullptr) {
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
        return nullptr;
    }
    for (PyMethodDef* method = definition->m_methods; method != nullptr && method->ml_name != nullptr; ++method) {
        if (std::strcmp(method->ml_name, "round") == 0) return method->ml_meth;
    }
    return nullptr;
}

LookupCache& cache_of(const Module& module) {
    return *module.data().lookups;
}

}  // namespace

// -- LookupCache ------------------------------------------------------------------

LookupCache::LookupCache() : builtin_round_(find_builtin_round()) {}

LookupCache::~LookupCache() {
    if (registration_ <= 0) return;
    unwatch_all();
    capi::with_error_set_aside([&] {
        if (PyDict_ClearWatcher(registration_ - 1) < 0) PyErr_Clear();  // ours: cannot fail
    });
}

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

// -- WatchedNames -----------------------------------------------------------------

WatchedNames::WatchedNames(const Module& module)
    : module_(module),
      cache_(cache_of(module)),
      builtins_(PyEval_GetBuiltins()),
      no_arguments_(capi::check(PyTuple_New(0))) {
    cache_.enter();
    try {
        watching_ = cache_.watcher() >= 0 && cache_.watch(module.dict()) && cache_.watch(capi::Borrowed(builtins_));
    } catch (...) {
        cache_.leave();
        throw;
    }
    if (watching_) seen_ = g_changes;
}

WatchedNames::~WatchedNames() {
    // The kept answers go first: they may be the last references to a watched dictionary's values.
    stop_.reset();
    wheel_.reset();
    quotalis_.reset();
    round_object_.reset();
    simulator_.reset();
    cache_.leave();
}

void WatchedNames::forget() {
    // Taken out before they are released: a release may run code that reads
    // or changes the names again, and finds nothing kept.
    capi::Owned stop = std::move(stop_), quotalis = std::move(quotalis_), wheel = std::move(wheel_);
    capi::Owned round = std::move(round_object_), simulator = std::move(simulator_);
    stop_is_int_ = false;
    int_stop_ = std::numeric_limits<std::int64_t>::min();
    round_ = RoundKind::unknown;
    stop.reset();
    wheel.reset();
    quotalis.reset();
    round.reset();
    simulator.reset();
    // Whatever the releases changed is looked up afresh at the next read.
    seen_ = watching_ ? g_changes : kNever;
}

void WatchedNames::check_signals() {
    capi::check_signals();
    sync();  // a handler is Python code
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

capi::Borrowed WatchedNames::global(capi::Owned& kept, capi::Borrowed key) {
    if (!kept) {
        PyObject* value = find(key);
        if (value == nullptr) capi::raise_format(PyExc_NameError, "name '%U' is not defined", key.get());
        kept = capi::Owned::incref(capi::Borrowed(value));
    }
    return kept;
}

bool WatchedNames::below_stop_otherwise(std::int64_t cons_wins) {
    if (stop_is_int_) return cons_wins < int_stop_;
    const capi::Borrowed stop = global(stop_, module_.name(Name::stop));
    PyObject* value = stop.get();
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long limit = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (limit == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
        int_stop_ = overflow > 0   ? std::numeric_limits<std::int64_t>::max()
                    : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                                   : limit;
        stop_is_int_ = true;
        return cons_wins < int_stop_;
    }
    if (PyFloat_CheckExact(value)) {
        // A count of bets is far below 2^53, so it converts exactly and the
        // comparison is the exact one Python makes (false against NaN).
        return static_cast<double>(cons_wins) < PyFloat_AS_DOUBLE(value);
    }
    bool below = false;
    {
        capi::Owned held = capi::Owned::incref(stop);  // alive while its own comparison runs
        capi::Owned count = capi::integer(cons_wins);
        below = capi::compare(count, held, Py_LT);
    }
    sync();
    return below;
}

capi::Owned WatchedNames::simulator() {
    return capi::Owned::incref(global(simulator_, module_.name(Name::Ascendra_Simulator)));
}

bool WatchedNames::simulator_is(FastcallFunction implementation) {
    return is_module_function(global(simulator_, module_.name(Name::Ascendra_Simulator)), implementation,
                              module_.object());
}

bool WatchedNames::kept_simulator_is(FastcallFunction implementation) const noexcept {
    return simulator_ && is_module_function(simulator_, implementation, module_.object());
}

WatchedNames::RoundKind WatchedNames::look_up_round() {
    if (round_ == RoundKind::unknown) {
        PyObject* value = find(module_.name(Name::round));
        if (value == nullptr) return RoundKind::unknown;  // none: round() reports the NameError where it arises
        round_object_ = capi::Owned::incref(capi::Borrowed(value));
        round_ = cache_.is_builtin_round(round_object_) ? RoundKind::builtin : RoundKind::other;
    }
    return round_;
}

capi::Owned WatchedNames::round() {
    if (look_up_round() == RoundKind::unknown) {
        capi::raise_format(PyExc_NameError, "name '%U' is not defined", module_.name(Name::round).get());
    }
    return capi::Owned::incref(round_object_);
}

capi::Owned WatchedNames::spin_wheel_otherwise() {
    capi::Owned quotalis = capi::Owned::incref(global(quotalis_, module_.name(Name::Quotalis)));
    capi::Borrowed name = module_.name(Name::spin_wheel);
    if (PyModule_CheckExact(quotalis.get())) {
        // ModuleType has no attribute of this name, so getattr is the dictionary's entry.
        capi::Borrowed dict(PyModule_GetDict(quotalis.get()));
        PyObject* found = PyDict_GetItemWithError(dict.get(), name.get());
        if (found == nullptr && PyErr_Occurred() != nullptr) capi::throw_pending();
        if (found != nullptr) {
            capi::Owned wheel = capi::Owned::incref(capi::Borrowed(found));
            if (watching_ && cache_.watch(dict)) wheel_ = capi::Owned::incref(wheel);
            return capi::call_without_arguments(wheel, no_arguments_);
        }
    }
    // The full protocol: other objects, a module's __getattr__.
    capi::Owned wheel = capi::getattr(quotalis, name);
    return capi::call_without_arguments(wheel, no_arguments_);
}

}  // namespace analysis
}  // namespace ascendra
