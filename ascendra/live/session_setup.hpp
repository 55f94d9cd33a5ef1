// The start of a live session: option and stop-wins count, the bet tables,
// the table's limit, the screen, one base unit in chips, the start hold and
// the statistics window.
#pragma once

#include "ascendra/live/live_state.hpp"

namespace ascendra::live {

[[nodiscard]] LiveState set_up(const Host& host, const SessionArguments& arguments);

}  // namespace ascendra::live
