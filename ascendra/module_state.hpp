// The Ascendra module's data and the one view every function uses to reach
// it, its namespace and its globals.
#pragma once

#include "capi/error.hpp"
#include "capi/module_view.hpp"
#include "capi/names.hpp"
#include "capi/object.hpp"

#include <array>
#include <cstddef>

namespace ascendra {

#define CAPI_NAMES_FILE "ascendra/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object. Made by the
// execute step and deleted when the module object goes (m_free, or m_clear
// when the collector breaks a cycle through it), with the GIL held and no
// exception pending. A subsystem that keeps objects of its own adds a member
// here: its constructor may raise, its destructor releases what it holds and
// must not fail, and traverse() visits every object it holds.
struct ModuleData {
    capi::InternedNames<kNameCount> names{kNameTexts};

    int traverse(visitproc visit, void* arg) const noexcept { return names.traverse(visit, arg); }

    // The data of the module object `module`; RuntimeError while it has none
    // (a function that runs between the two steps of a re-import).
    [[nodiscard]] static ModuleData& of(capi::Borrowed module);
};

// The module as the functions see it: `self` of every function is the module.
using Module = capi::ModuleView<Name, ModuleData>;

}  // namespace ascendra
