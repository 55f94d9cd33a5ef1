// The four pieces of page and script that put the strategy into the host's
// interface: the menu entry, the options panel, the toggle call and the
// toggle function.
#pragma once

#include "capi/ref.hpp"

namespace ascendra_setup::fragments {

enum class Fragment { menu_entry, options_panel, toggle_call, toggle_function };

// The fragment's text: it begins with a line end and ends with one.
[[nodiscard]] capi::Owned text(Fragment which);

}  // namespace ascendra_setup::fragments
