// Typed references to Python objects: ownership is in the type, so every call
// site says whether it steals a new reference or borrows one.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace capi {

// A reference that someone else keeps alive for as long as we use it.
class Borrowed {
public:
    constexpr Borrowed() noexcept = default;
    constexpr explicit Borrowed(PyObject* object) noexcept : object_(object) {}

    [[nodiscard]] constexpr PyObject* get() const noexcept { return object_; }
    [[nodiscard]] constexpr explicit operator bool() const noexcept { return object_ != nullptr; }
    [[nodiscard]] constexpr bool is(Borrowed other) const noexcept { return object_ == other.object_; }
    [[nodiscard]] bool is_none() const noexcept { return object_ == Py_None; }

private:
    PyObject* object_ = nullptr;
};

// A strong reference, released when it goes out of scope. Move-only.
class [[nodiscard]] Owned {
public:
    constexpr Owned() noexcept = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Owned() { Py_XDECREF(object_); }

    // Takes over a new reference (the result of a C-API call that returns one).
    [[nodiscard]] static Owned steal(PyObject* object) noexcept { return Owned(object); }
    // Adds a reference of our own to a borrowed one.
    [[nodiscard]] static Owned incref(Borrowed object) noexcept {
        Py_XINCREF(object.get());
        return Owned(object.get());
    }

    [[nodiscard]] Borrowed borrow() const noexcept { return Borrowed(object_); }
    [[nodiscard]] PyObject* get() const noexcept { return object_; }
    [[nodiscard]] explicit operator bool() const noexcept { return object_ != nullptr; }
    [[nodiscard]] bool is(Borrowed other) const noexcept { return object_ == other.get(); }

    // Hands the reference to the caller (a C-API call that steals, or a return to CPython).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void reset() noexcept { Py_CLEAR(object_); }

    // Lets an Owned stand where a Borrowed is expected; the Owned must outlive the use.
    operator Borrowed() const noexcept { return Borrowed(object_); }  // NOLINT(google-explicit-constructor)

private:
    explicit Owned(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

[[nodiscard]] inline Borrowed none() noexcept {
    return Borrowed(Py_None);
}

}  // namespace capi
