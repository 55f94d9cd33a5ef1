#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<4> kParameters{"Ascendra_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}, 4};

}  // namespace

PyObject* ascendra_simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        (void)module;
        (void)arguments;
        capi::raise(PyExc_NotImplementedError, "Ascendra_Simulator");
    });
}

}  // namespace ascendra
