// The steps of a simulated session that touch Python objects, shared by the
// fast path and the object path so that both make the same look-ups and calls
// at the same points.
#pragma once

#include "ascendra/analysis/watched_names.hpp"

#include <cstdint>

namespace ascendra::analysis {

// Quotalis.spin_wheel(), both names looked up now.
[[nodiscard]] capi::Owned spin_wheel(WatchedNames& names);

// The stop-wins test `cons_wins < stop`, with `stop` as the module's global
// holds it now (NameError while it is unassigned).
[[nodiscard]] bool below_stop(WatchedNames& names, std::int64_t cons_wins);

// `1 <= result <= 18` by the result's own comparisons.
[[nodiscard]] bool is_win_by_comparison(capi::Borrowed result);

// `1 <= result <= 18`: a win for the low half of the wheel.
[[nodiscard]] inline bool is_win(capi::Borrowed result) {
    PyObject* value = result.get();
    if (!PyLong_CheckExact(value)) return is_win_by_comparison(result);
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (!PyUnstable_Long_IsCompact(number)) return false;  // beyond 2^30: far from 1 to 18
    const Py_ssize_t spin = PyUnstable_Long_CompactValue(number);
    return spin >= 1 && spin <= 18;
}

// How often a session lets pending signals run, in bets.
inline constexpr std::uint32_t kBetsBetweenSignalChecks = 1024;

}  // namespace ascendra::analysis
