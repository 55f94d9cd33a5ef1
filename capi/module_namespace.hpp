// A module as its functions see it: its interned names and its namespace,
// whose globals are read at the moment of use, as compiled code reads them.
#pragma once

#include "capi/error.hpp"
#include "capi/names.hpp"
#include "capi/object.hpp"

#include <cstddef>

namespace capi {

// `key` as a global of the module whose namespace is `dict`: the namespace,
// then the built-ins; NameError when neither has it.
[[nodiscard]] inline Owned read_global(Borrowed dict, Borrowed key) {
    PyObject* value = PyDict_GetItemWithError(dict.get(), key.get());
    if (value == nullptr) {
        if (PyErr_Occurred() != nullptr) throw_pending();
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), key.get());
        if (value == nullptr) {
            if (PyErr_Occurred() != nullptr) throw_pending();
            raise_format(PyExc_NameError, "name '%U' is not defined", key.get());
        }
    }
    return Owned::incref(Borrowed(value));
}

// `NameEnum` lists a module's names; its state begins with their InternedNames.
template <typename NameEnum, std::size_t N>
class ModuleNamespace {
public:
    ModuleNamespace(Borrowed module, const InternedNames<N>& names) noexcept
        : module_(module), names_(&names), dict_(PyModule_GetDict(module.get())) {}

    [[nodiscard]] Borrowed object() const noexcept { return module_; }
    [[nodiscard]] Borrowed dict() const noexcept { return dict_; }
    [[nodiscard]] Borrowed name(NameEnum which) const noexcept {
        return (*names_)[static_cast<std::size_t>(which)];
    }

    [[nodiscard]] Owned global(NameEnum which) const { return read_global(dict_, name(which)); }

    void set_global(NameEnum which, Borrowed value) const {
        check_status(PyDict_SetItem(dict_.get(), name(which).get(), value.get()));
    }

    // `global.attribute`, both looked up now.
    [[nodiscard]] Owned global_attribute(NameEnum global_name, NameEnum attribute) const {
        Owned holder = global(global_name);
        return getattr(holder, name(attribute));
    }

private:
    Borrowed module_;
    const InternedNames<N>* names_;
    Borrowed dict_;
};

}  // namespace capi
