// The end of a live session: the outcome word, the last point of the balance
// curve, the record and curve handed to the host, the report e-mail and the
// window's own loop.
#pragma once

#include "ascendra/live/live_state.hpp"

namespace ascendra::live {

void close(const Host& host, const SessionArguments& arguments, LiveState& state);

}  // namespace ascendra::live
