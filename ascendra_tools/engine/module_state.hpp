// The engine module's data and the one view every function uses to reach
// it, its namespace and its globals.
#pragma once

#include "capi/module_view.hpp"

namespace ascendra_engine {

#define CAPI_NAMES_FILE "ascendra_tools/engine/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object: its names.
struct ModuleData : capi::ModuleDataBase<kNameCount> {
    static constexpr const char* kModuleName = "_ascendra_engine";

    ModuleData() : ModuleDataBase(kNameTexts) {}
};

// The module as the functions see it: `self` of every function is the module.
class Module : public capi::ModuleView<Name, ModuleData> {
public:
    using ModuleView::ModuleView;
};

}  // namespace ascendra_engine
