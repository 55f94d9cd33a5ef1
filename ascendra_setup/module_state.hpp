// The Ascendra_Setup module's data and the one accessor every function uses
// to reach it, its namespace and its globals.
#pragma once

#include "capi/module_view.hpp"

namespace ascendra_setup {

#define CAPI_NAMES_FILE "ascendra_setup/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object: its names.
struct ModuleData : capi::ModuleDataBase<kNameCount> {
    static constexpr const char* kModuleName = "Ascendra_Setup";

    ModuleData() : ModuleDataBase(kNameTexts) {}
};

// The module as the functions see it (`self` of every function is the
// module), with the installer's calls into `os` and `print`.
class Module : public capi::ModuleView<Name, ModuleData> {
public:
    using ModuleView::ModuleView;

    // `os.path.<function>(args...)`, with `os` read from the globals now.
    template <typename... Args>
    [[nodiscard]] capi::Owned os_path(Name function, const Args&... args) const {
        capi::Owned os_path_module = global_attribute(Name::os, Name::path);
        capi::Owned callable = capi::getattr(os_path_module, name(function));
        return capi::call(callable, args...);
    }

    // `os.<function>(args...)`, with `os` read from the globals now.
    template <typename... Args>
    [[nodiscard]] capi::Owned os(Name function, const Args&... args) const {
        capi::Owned callable = global_attribute(Name::os, function);
        return capi::call(callable, args...);
    }

    // `print(text)` through whatever `print` names now.
    void print(capi::Borrowed text) const {
        capi::Owned printer = global(Name::print);
        capi::discard(capi::call(printer, text));
    }
};

}  // namespace ascendra_setup
