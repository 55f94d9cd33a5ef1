// The bet loop: place the stake whenever betting is open, read and book each
// result, and move the stake along the progression until the session stops
// at the stop-wins count, the loss floor or the table's limit.
#pragma once

#include "ascendra/live/live_state.hpp"

namespace ascendra::live {

void play(const Host& host, const SessionArguments& arguments, LiveState& state);

}  // namespace ascendra::live
