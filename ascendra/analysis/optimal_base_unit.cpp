#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<6> kParameters{"Ascendra_Optimal_Base_Unit", {"casino", "table", "currency", "initial_balance", "goal", "max_loss"}, 6};

}  // namespace

PyObject* ascendra_optimal_base_unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        (void)module;
        (void)arguments;
        capi::raise(PyExc_NotImplementedError, "Ascendra_Optimal_Base_Unit");
    });
}

}  // namespace ascendra
