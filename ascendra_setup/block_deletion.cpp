// Block deletion: every block that starts at a line holding one of the start
// markers is removed, up to the line where the nesting opened since that line
// closes again (div tags for a page, braces for a script).
#include "ascendra_setup/functions.hpp"
#include "ascendra_setup/module_state.hpp"
#include "ascendra_setup/text_file.hpp"
#include "capi/arguments.hpp"

namespace ascendra_setup {
namespace {

using capi::Borrowed;
using capi::Owned;

struct Nesting {
    Name opening;
    Name closing;
};

constexpr Nesting kDivTags{Name::div_open, Name::div_close};
constexpr Nesting kBraces{Name::brace_open, Name::brace_close};

// The markers are iterated afresh for every line, in their order.
bool starts_block(Borrowed line, Borrowed start_markers) {
    Owned iterator = capi::check(PyObject_GetIter(start_markers.get()));
    while (PyObject* next = PyIter_Next(iterator.get())) {
        Owned marker = Owned::steal(next);
        if (capi::check_status(PySequence_Contains(line.get(), marker.get())) != 0) return true;
    }
    if (PyErr_Occurred() != nullptr) capi::throw_pending();
    return false;
}

// Openings minus closings on one line, as plain substring counts.
Py_ssize_t nesting_change(const Module& module, Borrowed line, const Nesting& nesting) {
    const Py_ssize_t opened = PyUnicode_Count(line.get(), module.name(nesting.opening).get(), 0, PY_SSIZE_T_MAX);
    if (opened < 0) capi::throw_pending();
    const Py_ssize_t closed = PyUnicode_Count(line.get(), module.name(nesting.closing).get(), 0, PY_SSIZE_T_MAX);
    if (closed < 0) capi::throw_pending();
    return opened - closed;
}

void delete_blocks(const Module& module, Borrowed file_path, Borrowed start_markers, const Nesting& nesting) {
    Owned lines = text_file::read_lines(module, file_path);
    Owned new_lines = capi::new_list();
    bool in_block = false;
    Py_ssize_t open_count = 0;
    // `lines` is our own list: the markers' iteration cannot change its length.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
        Borrowed line(PyList_GET_ITEM(lines.get(), i));
        if (starts_block(line, start_markers)) {
            in_block = true;
            open_count = 0;
        }
        if (in_block) {
            open_count += nesting_change(module, line, nesting);
            if (open_count <= 0) in_block = false;
        } else {
            capi::append(new_lines, line);
        }
    }
    // Written back even when nothing was removed, as the edit always is.
    text_file::rewrite(module, file_path, new_lines);
}

constexpr capi::Parameters<2> kHtmlParameters{"delete_blocks_from_html_file", {"file_path", "start_markers"}};
constexpr capi::Parameters<2> kJsParameters{"delete_blocks_from_js_file", {"file_path", "start_markers"}};

PyObject* entry(const capi::Parameters<2>& parameters, const Nesting& nesting, PyObject* self, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> Owned {
        const auto arguments = capi::bind(parameters, args, nargs, kwnames);
        const Module module{Borrowed(self)};
        delete_blocks(module, arguments[0], arguments[1], nesting);
        return Owned::incref(capi::none());
    });
}

}  // namespace

PyObject* delete_blocks_from_html_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) noexcept {
    return entry(kHtmlParameters, kDivTags, self, args, nargs, kwnames);
}

PyObject* delete_blocks_from_js_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
    return entry(kJsParameters, kBraces, self, args, nargs, kwnames);
}

}  // namespace ascendra_setup
