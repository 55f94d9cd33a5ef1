// round(value, 2): amounts are rounded to cents by the `round` that the
// module's code would find now (its namespace, then the built-ins), so an int
// stays an int and a float rounds as Python rounds it.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra {

[[nodiscard]] inline capi::Owned round_cents(const Module& module, capi::Borrowed value) {
    capi::Owned round = module.global(Name::round);
    capi::Owned digits = capi::integer(2);
    return capi::call(round, value, digits);
}

}  // namespace ascendra
