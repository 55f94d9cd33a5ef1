// The Ascendra module's state and the one accessor every function uses to
// reach it, its namespace and its globals.
#pragma once

#include "capi/error.hpp"
#include "capi/names.hpp"
#include "capi/object.hpp"

#include <array>
#include <cstddef>

namespace ascendra {

enum class Name : std::size_t {
#define NAME(identifier, text) identifier,
#include "ascendra/names.def"
#undef NAME
    count_
};

inline constexpr std::size_t kNameCount = static_cast<std::size_t>(Name::count_);

inline constexpr std::array<const char*, kNameCount> kNameTexts = {
#define NAME(identifier, text) text,
#include "ascendra/names.def"
#undef NAME
};

struct ModuleState {
    capi::InternedNames<kNameCount> names;
};

// The module as the functions see it: `self` of every function is the module.
class Module {
public:
    explicit Module(capi::Borrowed module) noexcept
        : module_(module),
          state_(static_cast<ModuleState*>(PyModule_GetState(module.get()))),
          dict_(PyModule_GetDict(module.get())) {}

    [[nodiscard]] capi::Borrowed object() const noexcept { return module_; }
    [[nodiscard]] capi::Borrowed dict() const noexcept { return dict_; }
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

private:
    capi::Borrowed module_;
    ModuleState* state_;
    capi::Borrowed dict_;
};

}  // namespace ascendra
