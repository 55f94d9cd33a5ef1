/*
 * A single table of bet kinds feeds every step here: an option text becomes a bet key, and that
 * key then selects a click operation from one Python dict and a list of winning numbers from
 * another. Both dicts take their keys from the same rows. An unknown text still travels on, giving
 * None for the click but an error for the numbers.
 */
#include "ascendra/bet_kinds.hpp"

#include <array>
#include <initializer_list>

namespace ascendra::bet_kinds {
namespace {

using capi::Borrowed;
using capi::Owned;

struct BetKind {
    const char* option_text;
    const char* key;
    Name click;
    // Each row needs all 18: a shorter list would still compile, and the padding zeros would make
    // a result of 0 win. As written, 0 loses every bet.
    std::array<int, 18> numbers;
};

// In the order options are tested and the maps are built; one bet kind to a row.
// clang-format off
constexpr std::array<BetKind, 6> kBetKinds = {{
    {"Ascendra on Red", "red", Name::click_on_red,
     {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}},
    {"Ascendra on Black", "black", Name::click_on_black,
     {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35}},
    {"Ascendra on Even", "even", Name::click_on_even,
     {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36}},
    {"Ascendra on Odd", "odd", Name::click_on_odd,
     {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35}},
    {"Ascendra on 1-18", "low", Name::click_on_first_half,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
    {"Ascendra on 19-36", "high", Name::click_on_second_half,
     {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
}};
// clang-format on

}  // namespace

Owned resolve_option(Borrowed option) {
    for (const BetKind& kind : kBetKinds) {
        Owned text = capi::text(kind.option_text);
        if (capi::equals(option, text)) return capi::text(kind.key);
    }
    return Owned::incref(option);
}

Owned function_map(const Module& module) {
    Owned map = capi::check(PyDict_New());
    for (const BetKind& kind : kBetKinds) {
        Owned operation = module.global_attribute(Name::Rotavia, kind.click);
        Owned key = capi::text(kind.key);
        capi::check_status(PyDict_SetItem(map.get(), key.get(), operation.get()));
    }
    return map;
}

Owned result_map() {
    Owned map = capi::check(PyDict_New());
    for (const BetKind& kind : kBetKinds) {
        Owned numbers = capi::check(PyList_New(static_cast<Py_ssize_t>(kind.numbers.size())));
        Py_ssize_t position = 0;
        for (int number : kind.numbers) {
            // The list takes over the reference, hence release(); positions run from 0 to 17,
            // filling every slot before the list is used.
            PyList_SET_ITEM(numbers.get(), position++, capi::integer(number).release());
        }
        Owned key = capi::text(kind.key);
        capi::check_status(PyDict_SetItem(map.get(), key.get(), numbers.get()));
    }
    return map;
}

Owned click_operation(Borrowed function_map, Borrowed option) {
    PyObject* operation = PyDict_GetItemWithError(function_map.get(), option.get());
    if (operation == nullptr) {
        // Null means either a missing key or a failed lookup, such as an unhashable option; only
        // the latter raises.
        if (PyErr_Occurred() != nullptr) capi::throw_pending();
        return Owned::incref(capi::none());
    }
    return Owned::incref(Borrowed(operation));
}

Owned winning_numbers(Borrowed result_map, Borrowed option) {
    return capi::item(result_map, option);
}

bool wins(Borrowed numbers, Borrowed result) {
    // -1 signals a failed comparison, so it must be checked before the answer is read as a yes.
    return capi::check_status(PySequence_Contains(numbers.get(), result.get())) != 0;
}

}  // namespace ascendra::bet_kinds
