// Interned attribute names, made once per module and kept in its state, so
// that no call builds a name from a C string.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cstddef>

namespace capi {

template <std::size_t N>
class InternedNames {
public:
    void create(const std::array<const char*, N>& texts) {
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* name = PyUnicode_InternFromString(texts[i]);
            if (name == nullptr) throw_pending();
            Py_XSETREF(names_[i], name);
        }
    }
    void clear() noexcept {
        for (PyObject*& name : names_) Py_CLEAR(name);
    }
    [[nodiscard]] bool ready() const noexcept { return names_[N - 1] != nullptr; }
    [[nodiscard]] Borrowed operator[](std::size_t index) const noexcept { return Borrowed(names_[index]); }

private:
    std::array<PyObject*, N> names_{};
};

}  // namespace capi
