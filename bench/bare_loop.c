/* The yardstick of bench/percentage_speed.py, built by it (never installed):
 * calls(f, n) calls f() n times from a plain C loop by vectorcall, no
 * argument tuple, no comparison of the result, which it drops. It is what n
 * wheel calls cost with nothing around them. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject *calls(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "calls(f, n) takes two arguments");
        return NULL;
    }
    PyObject *function = args[0];
    const Py_ssize_t count = PyLong_AsSsize_t(args[1]);
    if (count == -1 && PyErr_Occurred() != NULL) return NULL;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *result = PyObject_Vectorcall(function, NULL, PY_VECTORCALL_ARGUMENTS_OFFSET, NULL);
        if (result == NULL) return NULL;
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"calls", (PyCFunction)(void (*)(void))calls, METH_FASTCALL, "calls(f, n): f() n times from C"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_bench_loop", NULL, 0, methods};

PyMODINIT_FUNC PyInit__bench_loop(void) {
    return PyModuleDef_Init(&definition);
}
