// The success percentage: the share, in percent, of 10000 simulated sessions
// that end at or above the profit goal.
#pragma once

#include "ascendra/analysis/session.hpp"
#include "ascendra/module_state.hpp"

namespace ascendra::analysis {

// Where the run takes the stop-wins count from.
enum class StopWins {
    from_form_data,  // the form-data read sequence, assigned to the module's `stop`
    as_assigned,     // `stop` as an earlier run of the same search left it
};

// Ascendra_Percentage's body; the start message is printed unless `quiet` is true.
[[nodiscard]] capi::Owned success_percentage(const Module& module, const SessionAmounts& amounts, capi::Borrowed quiet,
                                             StopWins stop_wins);

}  // namespace ascendra::analysis
