// A module as its functions see it: its interned names and its namespace,
// whose globals are read at the moment of use, as compiled code reads them.
#pragma once

#include "capi/error.hpp"
#include "capi/module_frame.hpp"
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

// The module as its functions see it, one per call: `module` wherever it
// appears. `NameEnum` lists the module's names; `Data` is its data block
// (see ModuleDataBase), which the view holds: the data stays while the call
// runs, even if the module is forgotten meanwhile (its import failed while
// the call waited in a callback). RuntimeError while the module has no data:
// a function that runs between the two steps of a re-import.
template <typename NameEnum, typename Data>
class ModuleView {
public:
    explicit ModuleView(Borrowed module)
        : module_(module),
          data_(module_data(module_record<Data>, module, Data::kModuleName)),
          dict_(PyModule_GetDict(module.get())) {}

    [[nodiscard]] Borrowed object() const noexcept { return module_; }
    [[nodiscard]] Borrowed dict() const noexcept { return dict_; }
    [[nodiscard]] Data& data() const noexcept { return data_.get(); }
    [[nodiscard]] Borrowed name(NameEnum which) const noexcept {
        return data_.get().names[static_cast<std::size_t>(which)];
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
    DataHold<Data> data_;
    Borrowed dict_;
};

}  // namespace capi
