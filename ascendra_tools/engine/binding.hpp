// What the engine's Python functions share: reading their arguments, the
// hooks that pace a walk's progress calls and its Ctrl-C checks, the walks'
// two refusals raised as the module's errors, and the functions themselves.
#pragma once

#include "ascendra_tools/engine/module_state.hpp"
#include "ascendra_tools/engine/walk.hpp"
#include "capi/object.hpp"

#include <vector>

namespace ascendra_engine {

using capi::Borrowed;
using capi::Owned;

// An exact int or float amount (TypeError otherwise); a float at least 0; an
// int, saturated to the long long range.
[[nodiscard]] Amount amount(Borrowed object, const char* what);
[[nodiscard]] double real(Borrowed object, const char* what);
[[nodiscard]] long long whole(Borrowed object, const char* what);

// Checks for pending signals (Ctrl-C) on every tick and calls `progress`
// with (done, expected) at most once per `interval` seconds of time.monotonic.
class PythonHooks final : public Hooks {
public:
    PythonHooks(const Module& module, Borrowed progress, double interval) : progress_(progress), interval_(interval) {
        if (!progress_.is_none()) {
            Owned time_module = capi::import(module.name(Name::time));
            monotonic_ = capi::getattr(time_module, module.name(Name::monotonic));
            last_ = now();
        }
    }

    void tick(std::size_t done, std::size_t expected) override {
        capi::check_signals();
        if (progress_.is_none()) return;
        const double current = now();
        if (current - last_ < interval_) return;
        last_ = current;
        Owned done_object = capi::check(PyLong_FromSize_t(done));
        Owned expected_object = capi::check(PyLong_FromSize_t(expected));
        capi::discard(capi::call(progress_, done_object, expected_object));
    }

private:
    double now() const {
        Owned seconds = capi::call(monotonic_);
        const double value = PyFloat_AsDouble(seconds.get());
        if (value == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
        return value;
    }

    Borrowed progress_;
    double interval_;
    Owned monotonic_;
    double last_ = 0;
};

[[nodiscard]] Owned float_list(const std::vector<double>& values);

[[noreturn]] void raise_module_error(const Module& module, Name error, Borrowed args);
// StateBudgetExceeded(message, states needed, bytes needed) and NotComputable(message).
[[noreturn]] void raise_budget_exceeded(const Module& module, const BudgetExceeded& exceeded);
[[noreturn]] void raise_not_computable(const Module& module, const Refused& refused);
// StateLimitExceeded(message, states needed, states walked before the estimate passed the limit).
[[noreturn]] void raise_state_limit_exceeded(const Module& module, const StateLimitExceeded& exceeded);

// The module's functions (METH_FASTCALL | METH_KEYWORDS).
PyObject* system_walk_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* season_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace ascendra_engine
