#include "ascendra/analysis/session_steps.hpp"

#include <cstdint>

namespace ascendra::analysis {

capi::Owned spin_wheel(WatchedNames& names) {
    capi::Owned wheel = names.spin_wheel();
    return capi::call(wheel);
}

bool below_stop(WatchedNames& names, std::int64_t cons_wins) {
    capi::Owned stop = names.stop();
    PyObject* value = stop.get();
    if (PyLong_CheckExact(value)) {
        auto* number = reinterpret_cast<PyLongObject*>(value);
        if (PyUnstable_Long_IsCompact(number)) return cons_wins < PyUnstable_Long_CompactValue(number);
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

bool is_win_by_comparison(capi::Borrowed result) {
    capi::Owned one = capi::integer(1);
    if (!capi::compare(one, result, Py_LE)) return false;
    capi::Owned eighteen = capi::integer(18);
    return capi::compare(result, eighteen, Py_LE);
}

}  // namespace ascendra::analysis
