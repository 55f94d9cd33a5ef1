// The steps of a simulated session that touch Python objects, shared by the
// fast path and the object path so that both make the same look-ups and calls
// at the same points.
#pragma once

#include "ascendra/module_state.hpp"

#include <cstdint>

namespace ascendra::analysis {

// Quotalis.spin_wheel(), both names looked up now.
[[nodiscard]] capi::Owned spin_wheel(const Module& module);

// The stop-wins test `cons_wins < stop`, with `stop` read from the module's
// namespace now (NameError while it is unassigned).
[[nodiscard]] bool below_stop(const Module& module, std::int64_t cons_wins);

// `1 <= result <= 18`: a win for the low half of the wheel.
[[nodiscard]] bool is_win(capi::Borrowed result);

// How often a session lets pending signals run, in bets.
inline constexpr std::uint32_t kBetsBetweenSignalChecks = 1024;

}  // namespace ascendra::analysis
