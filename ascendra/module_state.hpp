// The Ascendra module's data and the one view every function uses to reach
// it, its namespace and its globals.
#pragma once

#include "capi/module_view.hpp"

#include <memory>

namespace ascendra {

namespace analysis {
class LookupCache;  // the analysis' own (analysis/lookups.hpp); the block only holds it
}

#define CAPI_NAMES_FILE "ascendra/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object (see
// capi::ModuleDataBase for how a subsystem adds to it): its names and the
// analysis' look-up cache, which finds the built-in round when the block is
// made and gives its dict watcher back to the interpreter with the block.
struct ModuleData : capi::ModuleDataBase<kNameCount> {
    static constexpr const char* kModuleName = "Ascendra";

    ModuleData();
    ~ModuleData();
    ModuleData(const ModuleData&) = delete;
    ModuleData& operator=(const ModuleData&) = delete;

    std::unique_ptr<analysis::LookupCache> lookups;
};

// The module as the functions see it: `self` of every function is the module.
// A class rather than an alias, so that headers below this one can name it.
class Module : public capi::ModuleView<Name, ModuleData> {
public:
    using ModuleView::ModuleView;
};

}  // namespace ascendra
