/*
 * Rounds and compares amounts through Python's own operations, so results and exceptions are
 * Python's.
 */
#include "ascendra/live/amounts.hpp"

namespace ascendra::live {

capi::Owned round_cents(const Module& module, capi::Borrowed value) {
    capi::Owned round = module.global(Name::round);
    capi::Owned digits = capi::integer(2);
    return capi::call(round, value, digits);
}

bool holds(capi::Borrowed a, int op, capi::Borrowed b) {
    capi::Owned answer = capi::check(PyObject_RichCompare(a.get(), b.get(), op));
    // A rich comparison may return any object, so its truth value decides.
    return capi::truth(answer);
}

}  // namespace ascendra::live
