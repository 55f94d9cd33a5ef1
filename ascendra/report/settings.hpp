// The report e-mail's delivery settings, read from the environment at every
// call and never built into the module.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// The support address (ASCENDRA_SUPPORT_ADDRESS): the default sender of the
// report and the sender live play passes. None when the setting is missing.
[[nodiscard]] capi::Owned support_address(const Module& module);

}  // namespace ascendra::report
