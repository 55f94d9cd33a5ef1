/* The yardstick of bench/percentage_speed.py, built by it (never installed):
 * calls(f, n) calls f() n times from a plain C loop by vectorcall, no
 * argument tuple, no comparison of the result, which it drops. It is what n
 * wheel calls cost with nothing around them. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* calls(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "calls(f, n) takes two arguments");
        return NULL;
    }
    PyObject* function = args[0];
    const Py_ssize_t count = PyLong_AsSsize_t(args[1]);
    if (count == -1 && PyErr_Occurred() != NULL) return NULL;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* result = PyObject_Vectorcall(function, NULL, PY_VECTORCALL_ARGUMENTS_OFFSET, NULL);
        if (result == NULL) return NULL;
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

/* sessions(f, base_unit, initial_balance, goal, max_loss, stop): the share of
 * 10000 sessions on int amounts that reach the goal, by the session's rules
 * and nothing else: C longs, no overflow checks, the wheel and `stop` as
 * given, nothing looked up. The floor under any loop of these rules. */
static PyObject* sessions(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 6) {
        PyErr_SetString(PyExc_TypeError, "sessions(f, base_unit, initial_balance, goal, max_loss, stop)");
        return NULL;
    }
    long long amounts[5];
    for (int i = 0; i < 5; ++i) {
        amounts[i] = PyLong_AsLongLong(args[i + 1]);
        if (amounts[i] == -1 && PyErr_Occurred() != NULL) return NULL;
    }
    const long long base = amounts[0], initial = amounts[1], goal = amounts[2], max_loss = amounts[3],
                    stop = amounts[4];
    long long reached = 0;
    for (int session = 0; session < 10000; ++session) {
        long long cons_wins = 0, balance = initial, bet = base;
        while (balance >= (initial - max_loss) + bet && cons_wins < stop) {
            PyObject* result = PyObject_Vectorcall(args[0], NULL, PY_VECTORCALL_ARGUMENTS_OFFSET, NULL);
            if (result == NULL) return NULL;
            if (!PyLong_CheckExact(result) || !PyUnstable_Long_IsCompact((PyLongObject*)result)) {
                Py_DECREF(result);
                PyErr_SetString(PyExc_TypeError, "sessions() wants a wheel of small ints");
                return NULL;
            }
            const Py_ssize_t spin = PyUnstable_Long_CompactValue((PyLongObject*)result);
            Py_DECREF(result);
            balance -= bet;
            /* the outcome chosen by masks: a random wheel defeats any branch predictor */
            const long long win = -(long long)((size_t)(spin - 1) < 18);
            cons_wins = (cons_wins + 1) & win;
            balance += (2 * bet) & win;
            bet = (2 * bet & win) | (base & ~win);
        }
        reached += balance >= initial + goal;
    }
    return PyFloat_FromDouble((double)(reached * 100) / 10000.0);
}

static PyMethodDef methods[] = {
    {"sessions", (PyCFunction)(void (*)(void))sessions, METH_FASTCALL, "sessions(f, b, i, g, m, stop): int rules in C"},
    {"calls", (PyCFunction)(void (*)(void))calls, METH_FASTCALL, "calls(f, n): f() n times from C"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_bench_loop", NULL, 0, methods};

PyMODINIT_FUNC PyInit__bench_loop(void) {
    return PyModuleDef_Init(&definition);
}
