/*
 * Turns Python arguments into the engine's numbers, and the engine's failures into Python
 * exceptions. A failed conversion sets the Python error and leaves by a C++ exception, so callers
 * get a usable value or none at all. The raisers for the engine's failures each build an argument
 * tuple and pass it to raise_module_error().
 */
#include "ascendra_tools/engine/binding.hpp"

#include <climits>
#include <string>

namespace ascendra_engine {

Amount amount(Borrowed object, const char* what) {
    const auto parsed = Amount::of_object(object);
    if (!parsed) {
        capi::raise_format(PyExc_TypeError,
                           "%s must be an int or a float below 2**46 in magnitude (not negative zero), not %R", what,
                           object.get());
    }
    return *parsed;
}

double real(Borrowed object, const char* what) {
    const double number = PyFloat_AsDouble(object.get());
    // -1.0 is also a valid result, so the pending error decides whether the conversion failed.
    if (number == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    // Written as a negated comparison so that NaN is refused too; infinity passes.
    if (!(number >= 0.0)) capi::raise_format(PyExc_ValueError, "%s must be a number at least 0", what);
    return number;
}

// An int beyond 64 bits is clamped, not refused: 2**70 gives LLONG_MAX and -2**70 gives LLONG_MIN.
// A bool passes, being an int in Python.
long long whole(Borrowed object, const char* what) {
    if (!PyLong_Check(object.get())) capi::raise_format(PyExc_TypeError, "%s must be an int", what);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object.get(), &overflow);
    if (number == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return number;
}

Owned float_list(const std::vector<double>& values) {
    Owned list = capi::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        Owned item = capi::floating(values[i]);
        // The list owns the item from here on. Should a later item fail, the list is released with
        // its remaining slots still null, which Python allows.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals
    }
    return list;
}

// The class is looked up in the module by name. A tuple in `args` becomes the arguments of its
// constructor.
void raise_module_error(const Module& module, Name error, Borrowed args) {
    Owned type = module.global(error);
    PyErr_SetObject(type.get(), args.get());
    capi::throw_pending();
}

void raise_budget_exceeded(const Module& module, const BudgetExceeded& exceeded) {
    const std::string message = "the exact walk needs about " + std::to_string(exceeded.states_needed) +
                                " states (about " + std::to_string(exceeded.bytes_needed >> 20) +
                                " MiB), more than its memory budget";
    Owned text = capi::text(message);
    Owned states = capi::check(PyLong_FromSize_t(exceeded.states_needed));
    Owned bytes = capi::check(PyLong_FromSize_t(exceeded.bytes_needed));
    Owned error_args = capi::tuple(text, states, bytes);
    raise_module_error(module, Name::StateBudgetExceeded, error_args);
}

void raise_state_limit_exceeded(const Module& module, const StateLimitExceeded& exceeded) {
    const std::string message =
        "the exact walk needs about " + std::to_string(exceeded.states_needed) + " states, more than its limit";
    Owned text = capi::text(message);
    Owned states = capi::check(PyLong_FromSize_t(exceeded.states_needed));
    // The third argument is the states already walked, where the budget error carries bytes.
    Owned walked = capi::check(PyLong_FromSize_t(exceeded.states_walked));
    Owned error_args = capi::tuple(text, states, walked);
    raise_module_error(module, Name::StateLimitExceeded, error_args);
}

void raise_not_computable(const Module& module, const Refused& refused) {
    Owned text = capi::text(refused.reason);
    Owned error_args = capi::tuple(text);
    raise_module_error(module, Name::NotComputable, error_args);
}

}  // namespace ascendra_engine
