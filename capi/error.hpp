// The one error path: a failed C-API call leaves its Python exception pending
// and throws PythonError; the function boundary turns that back into NULL / -1.
// No C++ exception ever reaches CPython.
#pragma once

#include "capi/ref.hpp"

#include <cassert>
#include <exception>
#include <new>

namespace capi {

// Thrown only while a Python exception is set.
struct PythonError final : std::exception {
    const char* what() const noexcept override { return "a Python exception is pending"; }
};

[[noreturn]] inline void throw_pending() {
    assert(PyErr_Occurred() != nullptr);
    throw PythonError{};
}

[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PythonError{};
}

template <typename... Args>
[[noreturn]] void raise_format(PyObject* type, const char* format, Args... args) {
    PyErr_Format(type, format, args...);
    throw PythonError{};
}

// A new reference from a C-API call, or the pending error as PythonError.
[[nodiscard]] inline Owned check(PyObject* new_reference) {
    if (new_reference == nullptr) throw_pending();
    return Owned::steal(new_reference);
}

// A C-API status (0 or more on success, -1 on failure).
inline int check_status(int status) {
    if (status < 0) throw_pending();
    return status;
}

// Turns whatever escaped the C++ code into a pending Python error.
inline void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        assert(PyErr_Occurred() != nullptr);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// CPython's contract for every function it calls: a failure result (NULL or
// -1) exactly when an exception is set. Checked at the boundary in debug
// builds (NDEBUG unset, or ASCENDRA_DEBUG defined), as CPython's own modules
// assert it; a broken contract stops the process where it happened.
inline void check_return_contract(bool failed) noexcept {
#if !defined(NDEBUG) || defined(ASCENDRA_DEBUG)
    const bool error_set = PyErr_Occurred() != nullptr;
    if (failed && !error_set) Py_FatalError("a function failed without setting an exception");
    if (!failed && error_set) Py_FatalError("a function returned a result with an exception set");
#else
    (void)failed;
#endif
}

// The boundary for a function that returns a new reference to CPython.
template <typename Body>
PyObject* boundary(Body&& body) noexcept {
    PyObject* result = nullptr;
    try {
        result = body().release();
    } catch (...) {
        set_error_from_current_exception();
    }
    check_return_contract(result == nullptr);
    return result;
}

// The boundary for a slot that returns a status (0 success, -1 failure).
template <typename Body>
int status_boundary(Body&& body) noexcept {
    int status = 0;
    try {
        body();
    } catch (...) {
        set_error_from_current_exception();
        status = -1;
    }
    check_return_contract(status < 0);
    return status;
}

// Runs `release` (which must not fail) with any pending exception set aside,
// for clean-up that may run while one is set (m_free, m_clear, destructors).
template <typename Release>
void with_error_set_aside(Release&& release) noexcept {
    PyObject* pending = PyErr_GetRaisedException();
    release();
    if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(pending);
}

// Holds a pending exception aside while cleanup code runs, then restores it
// (cleanup that itself fails replaces it, as a Python `finally` would).
class PendingError {
public:
    PendingError() noexcept : exception_(Owned::steal(PyErr_GetRaisedException())) {}
    [[nodiscard]] Borrowed exception() const noexcept { return exception_.borrow(); }
    [[noreturn]] void restore_and_throw() {
        PyErr_SetRaisedException(exception_.release());
        throw PythonError{};
    }

private:
    Owned exception_;
};

}  // namespace capi
