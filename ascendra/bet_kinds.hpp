// The six even-money bets: option texts, bet keys, the host's click operation
// for each and their winning numbers. Built afresh for every live session.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::bet_kinds {

// The bet key of an option text; any other value comes back unchanged.
[[nodiscard]] capi::Owned resolve_option(capi::Borrowed option);

// {bet key: Rotavia.<click operation>}, each operation read from Rotavia now.
[[nodiscard]] capi::Owned function_map(const Module& module);

// {bet key: [winning numbers]}.
[[nodiscard]] capi::Owned result_map();

// function_map.get(option): the click operation, or None.
[[nodiscard]] capi::Owned click_operation(capi::Borrowed function_map, capi::Borrowed option);

// result_map[option]: KeyError for a value that is not a bet key.
[[nodiscard]] capi::Owned winning_numbers(capi::Borrowed result_map, capi::Borrowed option);

// `result in numbers`.
[[nodiscard]] bool wins(capi::Borrowed numbers, capi::Borrowed result);

}  // namespace ascendra::bet_kinds
