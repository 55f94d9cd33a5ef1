#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<12> kParameters{"send_email", {"casino", "table", "to_addr", "result", "currency", "base_unit", "initial_balance", "balance", "goal", "total_time", "strategy", "from_addr"}, 11};

}  // namespace

PyObject* send_email(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        (void)module;
        (void)arguments;
        capi::raise(PyExc_NotImplementedError, "send_email");
    });
}

}  // namespace ascendra
