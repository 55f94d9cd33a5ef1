// Amounts are the host's own numbers, int or float, and every operation on
// them is the one Python would perform, so ints stay ints and floats round as
// Python rounds them.
#pragma once

#include "ascendra/rounding.hpp"

namespace ascendra::live {

[[nodiscard]] inline capi::Owned twice(capi::Borrowed amount) {
    capi::Owned two = capi::integer(2);
    return capi::multiply(amount, two);
}

// amount / 2: true division, so an int stake gives a float half.
[[nodiscard]] inline capi::Owned half(capi::Borrowed amount) {
    capi::Owned two = capi::integer(2);
    return capi::true_divide(amount, two);
}

}  // namespace ascendra::live
