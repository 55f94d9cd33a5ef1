// The five module functions of Ascendra_Setup (vectorcall with keywords;
// `self` is the module).
#pragma once

#include "capi/ref.hpp"

namespace ascendra_setup {

// No C++ exception may leave these functions: noexcept would end the process, so a failure has to
// become a Python error.
PyObject* add_code_after_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* add_code_after_two_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* add_code_after_three_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept;
// Differs from the script variant only in counting div tags instead of braces; both rewrite the
// file even when no block matched.
PyObject* delete_blocks_from_html_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) noexcept;
PyObject* delete_blocks_from_js_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept;

}  // namespace ascendra_setup
