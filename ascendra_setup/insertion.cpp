/*
 * Builds a new list of a file's lines with a fragment placed after the first line that contains
 * the anchor, then hands it over to be written back. Reading, searching and copying all finish
 * before the write, so an error or a missing anchor on the way leaves the file's content as it
 * was. The three module functions differ only in the placement they pass through one shared
 * helper, and they skip the test for a fragment already present. Inner steps throw on failure, and
 * the outer insertion turns ordinary errors into a printed line.
 */
#include "ascendra_setup/insertion.hpp"

#include "ascendra_setup/functions.hpp"
#include "ascendra_setup/text_file.hpp"
#include "capi/arguments.hpp"

namespace ascendra_setup::insertion {
namespace {

using capi::Borrowed;
using capi::Owned;

bool contains(Borrowed text, Borrowed part) {
    // The result is 1, 0 or -1 with an error set; without the status check, -1 would pass for a
    // match. An empty anchor is found in every string, so it selects the first line.
    return capi::check_status(PySequence_Contains(text.get(), part.get())) != 0;
}

bool ends_with_line_end(const Module& module, Borrowed line) {
    const Py_ssize_t matched = PyUnicode_Tailmatch(line.get(), module.name(Name::line_end).get(), 0, PY_SSIZE_T_MAX, 1);
    if (matched < 0) capi::throw_pending();
    return matched != 0;
}

// Drops exactly one character, so the caller first makes sure that the line ends with a line end;
// the last line of a file may have none.
Owned without_line_end(Borrowed line) {
    return capi::check(PyUnicode_Substring(line.get(), 0, PyUnicode_GetLength(line.get()) - 1));
}

// The run's test for an edit already made: the fragment, less the line end
// that joins it to the anchor line, stands somewhere in the file's text.
bool holds_fragment(const Module& module, Borrowed lines, Borrowed fragment) {
    Owned text = capi::check(PyUnicode_Join(module.name(Name::empty).get(), lines.get()));
    Owned part = Owned::incref(fragment);
    // A fragment of "\n" alone is searched for as the empty string and so counts as present. One
    // that is no string goes to the search unchanged and raises there.
    if (PyUnicode_Check(fragment.get()) && PyUnicode_GetLength(fragment.get()) > 0 &&
        PyUnicode_ReadChar(fragment.get(), 0) == '\n') {
        part = capi::check(PyUnicode_Substring(fragment.get(), 1, PyUnicode_GetLength(fragment.get())));
    }
    return contains(text, part);
}

// The lines after the anchor line at `index` that go before the fragment.
void append_copies(Placement placement, Borrowed lines, Py_ssize_t index, Borrowed new_lines) {
    const Py_ssize_t count = PyList_GET_SIZE(lines.get());
    if (placement == Placement::joined || index + 1 >= count) return;
    const Py_ssize_t copies = placement == Placement::after_one_copy ? 1 : 3;
    // Only the line right after the anchor is known to exist; too few lines
    // to repeat is an error before anything is written.
    if (index + copies >= count) capi::raise(PyExc_IndexError, "list index out of range");
    for (Py_ssize_t k = 1; k <= copies; ++k) capi::append(new_lines, Borrowed(PyList_GET_ITEM(lines.get(), index + k)));
}

void print_not_found(const Module& module, Borrowed target_line) {
    // %U accepts only a string, and an empty file reaches this point without its anchor ever being
    // tested, so the anchor is formatted to a string first.
    Owned shown = capi::check(PyObject_Format(target_line.get(), module.name(Name::empty).get()));
    Owned message =
        capi::check(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
    module.print(message);
}

void edit(const Module& module, Placement placement, Repeat repeat, Borrowed file_path, Borrowed code_to_add,
          Borrowed target_line) {
    Owned lines = text_file::read_lines(module, file_path);
    if (repeat == Repeat::unless_fragment_present && holds_fragment(module, lines, code_to_add)) return;

    Owned new_lines = capi::new_list();
    bool found = false;
    // `lines` is our own list: nothing called below can change its length.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
        Borrowed line(PyList_GET_ITEM(lines.get(), i));
        capi::append(new_lines, line);
        if (found || !contains(line, target_line)) continue;
        if (placement == Placement::joined && ends_with_line_end(module, line)) {
            Owned shortened = without_line_end(line);
            const Py_ssize_t last = PyList_GET_SIZE(new_lines.get()) - 1;
            // PyList_SetItem takes over the reference even when it fails, hence the release.
            capi::check_status(PyList_SetItem(new_lines.get(), last, shortened.release()));
        }
        // The loop still appends the copied lines in their own turn, so they stand on both sides
        // of the fragment: anchor, B, fragment, B for one copy.
        append_copies(placement, lines, i, new_lines);
        capi::append(new_lines, code_to_add);
        found = true;
    }
    if (!found) {
        print_not_found(module, target_line);
        return;
    }
    text_file::rewrite(module, file_path, new_lines);
}

}  // namespace

void insert(const Module& module, Placement placement, Repeat repeat, Borrowed file_path, Borrowed code_to_add,
            Borrowed target_line) {
    try {
        edit(module, placement, repeat, file_path, code_to_add, target_line);
    } catch (const capi::PythonError&) {
        // Ordinary errors become the printed report; an interruption or a
        // request to exit goes on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        capi::PendingError pending;
        Owned message = capi::check(PyUnicode_FromFormat("An error occurred: %S", pending.exception().get()));
        module.print(message);
    }
}

}  // namespace ascendra_setup::insertion

namespace ascendra_setup {
namespace {

using insertion::Placement;

// The order of the names fixes which argument each index in the shared helper means.
constexpr capi::Parameters<3> kAfterLine{"add_code_after_line", {"file_path", "code_to_add", "target_line"}};
constexpr capi::Parameters<3> kAfterTwoLines{"add_code_after_two_lines", {"file_path", "code_to_add", "target_line"}};
constexpr capi::Parameters<3> kAfterThreeLines{"add_code_after_three_lines",
                                               {"file_path", "code_to_add", "target_line"}};

PyObject* entry(const capi::Parameters<3>& parameters, Placement placement, PyObject* self, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(parameters, args, nargs, kwnames);
        const Module module{capi::Borrowed(self)};
        insertion::insert(module, placement, insertion::Repeat::always, arguments[0], arguments[1], arguments[2]);
        return capi::Owned::incref(capi::none());
    });
}

}  // namespace

PyObject* add_code_after_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return entry(kAfterLine, Placement::joined, self, args, nargs, kwnames);
}

PyObject* add_code_after_two_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) noexcept {
    return entry(kAfterTwoLines, Placement::after_one_copy, self, args, nargs, kwnames);
}

PyObject* add_code_after_three_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
    return entry(kAfterThreeLines, Placement::after_three_copies, self, args, nargs, kwnames);
}

}  // namespace ascendra_setup
