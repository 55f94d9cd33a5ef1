// What importing the module does once its functions and fragments are bound:
// find the host's interface files and make the four edits.
#pragma once

#include "ascendra_setup/module_state.hpp"

namespace ascendra_setup {

void run_installation(const Module& module);

}  // namespace ascendra_setup
