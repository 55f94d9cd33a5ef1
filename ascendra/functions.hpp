// The seven module functions, each defined in the file of its subsystem.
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

}  // namespace ascendra
