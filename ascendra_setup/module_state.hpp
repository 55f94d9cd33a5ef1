// The Ascendra_Setup module's state and the one accessor every function uses
// to reach it, its namespace and its globals.
#pragma once

#include "capi/error.hpp"
#include "capi/names.hpp"
#include "capi/object.hpp"

#include <array>
#include <cstddef>

namespace ascendra_setup {

enum class Name : std::size_t {
#define NAME(identifier, text) identifier,
#include "ascendra_setup/names.def"
#undef NAME
    count_
};

inline constexpr std::size_t kNameCount = static_cast<std::size_t>(Name::count_);

inline constexpr std::array<const char*, kNameCount> kNameTexts = {
#define NAME(identifier, text) text,
#include "ascendra_setup/names.def"
#undef NAME
};

struct ModuleState {
    capi::InternedNames<kNameCount> names;
};

// The module as the functions see it: `self` of every function is the module.
class Module {
public:
    explicit Module(capi::Borrowed module) noexcept
        : state_(static_cast<ModuleState*>(PyModule_GetState(module.get()))),
          dict_(PyModule_GetDict(module.get())) {}

    [[nodiscard]] capi::Borrowed name(Name which) const noexcept {
        return state_->names[static_cast<std::size_t>(which)];
    }

    // A global as compiled code reads it at this moment: the module's
    // namespace, then the built-ins; NameError when neither has it.
    [[nodiscard]] capi::Owned global(Name which) const {
        capi::Borrowed key = name(which);
        PyObject* value = PyDict_GetItemWithError(dict_.get(), key.get());
        if (value == nullptr) {
            if (PyErr_Occurred() != nullptr) capi::throw_pending();
            value = PyDict_GetItemWithError(PyEval_GetBuiltins(), key.get());
            if (value == nullptr) {
                if (PyErr_Occurred() != nullptr) capi::throw_pending();
                capi::raise_format(PyExc_NameError, "name '%U' is not defined", key.get());
            }
        }
        return capi::Owned::incref(capi::Borrowed(value));
    }

    void set_global(Name which, capi::Borrowed value) const {
        capi::check_status(PyDict_SetItem(dict_.get(), name(which).get(), value.get()));
    }

    // `global.attribute`, both looked up now.
    [[nodiscard]] capi::Owned global_attribute(Name global_name, Name attribute) const {
        capi::Owned holder = global(global_name);
        return capi::getattr(holder, name(attribute));
    }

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
        capi::Owned ignored = capi::call(printer, text);
    }

private:
    ModuleState* state_;
    capi::Borrowed dict_;
};

}  // namespace ascendra_setup
