// Interned attribute names, made once per module and kept in its data block,
// so that no call builds a name from a C string.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cstddef>

namespace capi {

template <std::size_t N>
class InternedNames {
public:
    explicit InternedNames(const std::array<const char*, N>& texts) {
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* name = PyUnicode_InternFromString(texts[i]);
            if (name == nullptr) {
                clear();
                throw_pending();
            }
            names_[i] = name;
        }
    }
    InternedNames(const InternedNames&) = delete;
    InternedNames& operator=(const InternedNames&) = delete;
    ~InternedNames() { clear(); }

    [[nodiscard]] Borrowed operator[](std::size_t index) const noexcept { return Borrowed(names_[index]); }

    // Interned strings are immortal and untracked in 3.12; visited all the
    // same, so that the module's traversal stays right if that changes.
    int traverse(visitproc visit, void* arg) const noexcept {
        for (PyObject* name : names_) Py_VISIT(name);
        return 0;
    }

private:
    void clear() noexcept {
        for (PyObject*& name : names_) Py_CLEAR(name);
    }

    std::array<PyObject*, N> names_{};
};

}  // namespace capi
