// The seven module functions, each defined in the file of its subsystem, and
// the two private ones.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ascendra {

// METH_FASTCALL | METH_KEYWORDS entries.
PyObject* send_email(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* ascendra_strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* ascendra_simulator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* ascendra_percentage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* ascendra_optimal_base_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept;

// METH_O entries.
PyObject* read_data_from_file(PyObject* self, PyObject* file_path) noexcept;
PyObject* process_data(PyObject* self, PyObject* data) noexcept;

// Two private functions outside the seven's table, for the tool that plays
// the host: the report's address check and the masking of the password, so
// that the tool applies the module's own rules instead of copies of them.
// METH_FASTCALL | METH_KEYWORDS entries.
PyObject* check_address(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* mask_password(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace ascendra
