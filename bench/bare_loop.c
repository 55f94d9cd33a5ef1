/* The yardstick of bench/percentage_speed.py, built by it (never installed):
 * calls(f, n) calls f() n times from a plain C loop by vectorcall, no
 * argument tuple, no comparison of the result, which it drops. It is what n
 * wheel calls cost with nothing around them. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <math.h>
#include <string.h>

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

/* round(x, 2) for a double near a multiple of 0.01, the short way of the
 * module's own rounding: exact there; -1 in *taken elsewhere, which the
 * caller refuses (the bench's amounts never go there). */
static double round_cents(double x, int* taken) {
    const double scaled = x * 100.0;
    const double nearest = (scaled + 0x1.8p52) - 0x1.8p52;
    *taken = fabs(x) < 0x1p44 && fabs(scaled - nearest) <= 0.25 && fabs(scaled + 0.125) > 0.25;
    return nearest / 100.0;
}

/* float_sessions(f, base_unit, initial_balance, goal, max_loss, stop): the
 * same for float amounts in cents, on doubles with the exact round(x, 2) of
 * every balance a win would give, and nothing else checked: the floor under
 * any loop of these rules for floats. */
static PyObject* float_sessions(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 6) {
        PyErr_SetString(PyExc_TypeError, "float_sessions(f, base_unit, initial_balance, goal, max_loss, stop)");
        return NULL;
    }
    double amounts[4];
    for (int i = 0; i < 4; ++i) {
        amounts[i] = PyFloat_AsDouble(args[i + 1]);
        if (amounts[i] == -1.0 && PyErr_Occurred() != NULL) return NULL;
    }
    const long long stop = PyLong_AsLongLong(args[5]);
    if (stop == -1 && PyErr_Occurred() != NULL) return NULL;
    int taken = 0;
    const double base = round_cents(amounts[0], &taken), initial = amounts[1], goal = amounts[2], max_loss = amounts[3];
    if (!taken) {
        PyErr_SetString(PyExc_ValueError, "float_sessions() wants amounts in cents");
        return NULL;
    }
    long long reached = 0;
    for (int session = 0; session < 10000; ++session) {
        long long cons_wins = 0;
        double balance = initial, bet = base;
        while (balance >= (initial - max_loss) + bet && cons_wins < stop) {
            PyObject* result = PyObject_Vectorcall(args[0], NULL, PY_VECTORCALL_ARGUMENTS_OFFSET, NULL);
            if (result == NULL) return NULL;
            if (!PyLong_CheckExact(result) || !PyUnstable_Long_IsCompact((PyLongObject*)result)) {
                Py_DECREF(result);
                PyErr_SetString(PyExc_TypeError, "float_sessions() wants a wheel of small ints");
                return NULL;
            }
            const Py_ssize_t spin = PyUnstable_Long_CompactValue((PyLongObject*)result);
            Py_DECREF(result);
            const double lost = balance - bet;
            const double won = round_cents(lost + 2 * bet, &taken);
            if (!taken) {
                PyErr_SetString(PyExc_ValueError, "float_sessions() wants balances in cents");
                return NULL;
            }
            /* the outcome chosen by masks, as in sessions() */
            const unsigned long long win = -(unsigned long long)((size_t)(spin - 1) < 18);
            unsigned long long bits[4];
            const double doubled = 2 * bet;
            memcpy(&bits[0], &won, 8);
            memcpy(&bits[1], &lost, 8);
            memcpy(&bits[2], &doubled, 8);
            memcpy(&bits[3], &base, 8);
            bits[0] = (bits[0] & win) | (bits[1] & ~win);
            bits[2] = (bits[2] & win) | (bits[3] & ~win);
            memcpy(&balance, &bits[0], 8);
            memcpy(&bet, &bits[2], 8);
            cons_wins = (cons_wins + 1) & (long long)win;
        }
        reached += balance >= initial + goal;
    }
    return PyFloat_FromDouble((double)(reached * 100) / 10000.0);
}

static PyMethodDef methods[] = {
    {"sessions", (PyCFunction)(void (*)(void))sessions, METH_FASTCALL, "sessions(f, b, i, g, m, stop): int rules in C"},
    {"float_sessions", (PyCFunction)(void (*)(void))float_sessions, METH_FASTCALL,
     "float_sessions(f, b, i, g, m, stop): float rules in C"},
    {"calls", (PyCFunction)(void (*)(void))calls, METH_FASTCALL, "calls(f, n): f() n times from C"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_bench_loop", NULL, 0, methods};

PyMODINIT_FUNC PyInit__bench_loop(void) {
    return PyModuleDef_Init(&definition);
}
