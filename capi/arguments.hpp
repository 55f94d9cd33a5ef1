// Binds a vectorcall's positional and keyword arguments to a fixed parameter
// list, with the TypeError messages that the module's callers rely on.
#pragma once

#include "capi/ref.hpp"

#include <array>
#include <cstddef>

namespace capi {

struct Signature {
    const char* function;           // name used in the messages
    const char* const* parameters;  // in positional order
    Py_ssize_t count;               // number of parameters
    Py_ssize_t required;            // the first `required` parameters must be given
};

// Fills `out[0..count)` with borrowed arguments; a missing optional one is null.
// Throws PythonError (a TypeError is set) when the call does not fit.
void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);

// The bound arguments of one call, borrowed from the caller's stack.
template <std::size_t N>
class Arguments {
public:
    Arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        bind_arguments(signature, args, nargs, kwnames, values_.data());
    }
    [[nodiscard]] Borrowed operator[](std::size_t index) const noexcept { return Borrowed(values_[index]); }
    [[nodiscard]] bool given(std::size_t index) const noexcept { return values_[index] != nullptr; }

private:
    std::array<PyObject*, N> values_{};
};

// A parameter list as a compile-time constant: `constexpr Parameters<4> p{"f", {...}}`.
template <std::size_t N>
struct Parameters {
    const char* function;
    std::array<const char*, N> names;
    Py_ssize_t required = static_cast<Py_ssize_t>(N);

    [[nodiscard]] constexpr Signature signature() const noexcept {
        return Signature{function, names.data(), static_cast<Py_ssize_t>(N), required};
    }
};

template <std::size_t N>
[[nodiscard]] Arguments<N> bind(const Parameters<N>& parameters, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    return Arguments<N>(parameters.signature(), args, nargs, kwnames);
}

}  // namespace capi
