// Amounts are the host's own numbers, int or float, and every operation on
// them is the one Python would perform, so ints stay ints and floats round as
// Python rounds them.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::live {

// round(value, 2), with `round` looked up as compiled code would find it.
[[nodiscard]] capi::Owned round_cents(const Module& module, capi::Borrowed value);

// bool(a OP b), always asking the objects: unlike PyObject_RichCompareBool
// there is no identity shortcut, so a NaN balance is not equal to itself.
[[nodiscard]] bool holds(capi::Borrowed a, int op, capi::Borrowed b);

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
