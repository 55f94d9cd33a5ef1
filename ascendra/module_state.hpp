// The Ascendra module's data and the one view every function uses to reach
// it, its namespace and its globals.
#pragma once

#include "capi/module_view.hpp"

namespace ascendra {

#define CAPI_NAMES_FILE "ascendra/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object (see
// capi::ModuleDataBase for how a subsystem adds to it).
struct ModuleData : capi::ModuleDataBase<kNameCount> {
    static constexpr const char* kModuleName = "Ascendra";

    ModuleData() : ModuleDataBase(kNameTexts) {}
};

// The module as the functions see it: `self` of every function is the module.
using Module = capi::ModuleView<Name, ModuleData>;

}  // namespace ascendra
