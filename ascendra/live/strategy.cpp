#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<11> kParameters{"Ascendra_Strategy", {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr", "version", "liveStats"}, 11};

}  // namespace

PyObject* ascendra_strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        (void)module;
        (void)arguments;
        capi::raise(PyExc_NotImplementedError, "Ascendra_Strategy");
    });
}

}  // namespace ascendra
