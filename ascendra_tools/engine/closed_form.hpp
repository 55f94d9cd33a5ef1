// Ascendra's closed forms. When every amount is exact (ints, or floats on a
// lattice of quarters that no rounding to cents moves) and nothing moves a
// balance up (no la partage), a run either wins all of its K bets, which
// ends the session, or loses one and ends one base unit lower: the number
// of runs lost is geometric, cut at the floor after m of them, and every
// figure comes from a formula of m in constant time (the distribution in
// time linear in the balances it lists).
#pragma once

#include "ascendra_tools/engine/module_books.hpp"
#include "ascendra_tools/engine/walk.hpp"

#include <optional>

namespace ascendra_engine {

// The figures of the closed forms with their bounds, or none when the
// session is not one they cover (the walk over run starts takes it).
[[nodiscard]] std::optional<WalkResult> closed_form(const WalkInput& input, Session& session);

}  // namespace ascendra_engine
