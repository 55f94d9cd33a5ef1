// Ascendra_Strategy: one live session on the host's table, from its setup
// through the bet loop to its close, all on the calling thread.
#include "ascendra/functions.hpp"
#include "ascendra/live/live_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<11> kParameters{"Ascendra_Strategy",
                                           {"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                                            "max_loss", "number", "to_addr", "version", "liveStats"},
                                           11};

}  // namespace

PyObject* ascendra_strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto bound = capi::bind(kParameters, args, nargs, kwnames);
        const live::SessionArguments arguments{bound[0], bound[1], bound[2], bound[3], bound[4], bound[5],
                                               bound[6], bound[7], bound[8], bound[9], bound[10]};
        const Module module(capi::Borrowed{self});
        const Host host(module);
        live::LiveState state = live::set_up(host, arguments);
        live::play(host, arguments, state);
        live::close(host, arguments, state);
        return capi::Owned::incref(capi::none());
    });
}

}  // namespace ascendra
