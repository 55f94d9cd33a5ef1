#include "ascendra/analysis/session_steps.hpp"

#include <cstdint>


namespace ascendra::analysis {
namespace {

// getattr(quotalis, "spin_wheel"). For a plain module object that is its
// dictionary's entry (ModuleType has no attribute of that name to come
// first); anything else, and a miss, take the full attribute protocol.
capi::Owned wheel_of(const Module& module, capi::Borrowed quotalis) {
    capi::Borrowed name = module.name(Name::spin_wheel);
    if (PyModule_CheckExact(quotalis.get())) {
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(quotalis.get()), name.get());
        if (found != nullptr) return capi::Owned::incref(capi::Borrowed(found));
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
    }
    return capi::getattr(quotalis, name);
}

}  // namespace

capi::Owned spin_wheel(const Module& module) {
    capi::Owned quotalis = module.global(Name::Quotalis);
    capi::Owned wheel = wheel_of(module, quotalis);
    return capi::call(wheel);
}

bool below_stop(const Module& module, std::int64_t cons_wins) {
    capi::Owned stop = module.global(Name::stop);
    PyObject* value = stop.get();
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long limit = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0) return overflow > 0;
        return cons_wins < limit;
    }
    if (PyFloat_CheckExact(value)) {
        // A count of bets is far below 2^53, so it converts exactly and the
        // comparison is the exact one Python makes (false against NaN).
        return static_cast<double>(cons_wins) < PyFloat_AS_DOUBLE(value);
    }
    capi::Owned count = capi::integer(cons_wins);
    return capi::compare(count, stop, Py_LT);
}

bool is_win(capi::Borrowed result) {
    PyObject* value = result.get();
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        return overflow == 0 && number >= 1 && number <= 18;
    }
    capi::Owned one = capi::integer(1);
    if (!capi::compare(one, result, Py_LE)) return false;
    capi::Owned eighteen = capi::integer(18);
    return capi::compare(result, eighteen, Py_LE);
}

}  // namespace ascendra::analysis
