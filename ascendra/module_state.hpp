// The Ascendra module's state and the one accessor every function uses to
// reach it, its namespace and its globals.
#pragma once

#include "ascendra/analysis/lookups.hpp"
#include "capi/error.hpp"
#include "capi/module_namespace.hpp"
#include "capi/names.hpp"
#include "capi/object.hpp"

#include <array>
#include <cstddef>

namespace ascendra {

#define CAPI_NAMES_FILE "ascendra/names.def"
#include "capi/name_table.inc"

struct ModuleState {
    capi::InternedNames<kNameCount> names;
    analysis::LookupCache lookups;
};

// The module as the functions see it: `self` of every function is the module.
class Module : public capi::ModuleNamespace<Name, kNameCount> {
public:
    explicit Module(capi::Borrowed module) noexcept
        : ModuleNamespace(module, static_cast<ModuleState*>(PyModule_GetState(module.get()))->names) {}
};

}  // namespace ascendra
