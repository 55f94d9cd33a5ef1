#include "ascendra/form_data.hpp"

#include "ascendra/functions.hpp"
#include "capi/context.hpp"

namespace ascendra::form_data {
namespace {

using capi::Borrowed;
using capi::Owned;

// How long the wait for the host sleeps between two reads of the file.
constexpr double kWaitPaceSeconds = 0.1;

Owned os_path_join(const Module& module, Borrowed first, Borrowed second) {
    Owned os_path = module.global_attribute(Name::os, Name::path);
    Owned join = capi::getattr(os_path, module.name(Name::join));
    return capi::call(join, first, second);
}

Owned open_file(const Module& module, Borrowed file_path, Name mode) {
    Owned open = module.global(Name::open);
    return capi::call(open, file_path, module.name(mode));
}

// The file's text now, or null when it is gone.
Owned current_text(const Module& module, Borrowed file_path) {
    Owned file = capi::call(module.global(Name::open), file_path, module.name(Name::mode_read));
    return capi::with_block(file, [&](Borrowed handle) { return capi::call_method(handle, module.name(Name::read)); });
}

// Whether the file still holds what the first read found: an empty file, or
// one whose JSON equals `data`. A file that no longer parses is a newer write
// in progress.
bool still_holds(const Module& module, Borrowed file_path, Borrowed data) {
    Owned text;
    try {
        text = current_text(module, file_path);
    } catch (const capi::PythonError&) {
        if (PyErr_ExceptionMatches(PyExc_FileNotFoundError)) {
            PyErr_Clear();
            return false;  // gone: nothing to empty, and the module never creates it
        }
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        PyErr_Clear();
        return false;
    }
    // Anything but text is not what our read found: the file is left alone.
    if (!PyUnicode_Check(text.get())) return false;
    if (PyUnicode_GetLength(text.get()) == 0) return true;
    Owned parsed;
    try {
        Owned loads = module.global_attribute(Name::json, Name::loads);
        parsed = capi::call(loads, text);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        PyErr_Clear();
        return false;
    }
    return capi::equals(parsed, data);
}

// Empties the file after the first read, unless the host has saved the form
// again since: that newer write stays for the next consumer. A host write that
// lands between this check and the truncation is still lost; no lock is shared
// with the host, so the window can only be made short, not closed.
void empty_unless_rewritten(const Module& module, Borrowed file_path, Borrowed data) {
    if (!still_holds(module, file_path, data)) return;
    Owned file = open_file(module, file_path, Name::mode_write);
    capi::discard(capi::with_block(file, [](Borrowed) { return Owned::incref(capi::none()); }));
}

Owned read_with_module_function(const Module& module, Borrowed file_path) {
    Owned reader = module.global(Name::read_data_from_file);
    return capi::call(reader, file_path);
}

}  // namespace

Owned read_file(const Module& module, Borrowed file_path) {
    Owned os_stat = module.global_attribute(Name::os, Name::stat);
    Owned status = capi::call(os_stat, file_path);
    Owned size = capi::getattr(status, module.name(Name::st_size));
    Owned zero = capi::integer(0);
    if (capi::equals(size, zero)) return Owned::incref(capi::none());

    Owned file = open_file(module, file_path, Name::mode_read);
    return capi::with_block(file, [&](Borrowed handle) {
        Owned load = module.global_attribute(Name::json, Name::load);
        return capi::call(load, handle);
    });
}

Owned unpack(const Module& module, Borrowed data) {
    Owned get = capi::getattr(data, module.name(Name::get));
    Owned option = capi::call(get, module.name(Name::option_key));
    Owned stop = capi::call(get, module.name(Name::stop_wins_key));
    return capi::tuple(option, stop);
}

Owned read_sequence(const Module& module) {
    Owned getenv = module.global_attribute(Name::os, Name::getenv);
    Owned appdata = capi::call(getenv, module.name(Name::APPDATA));
    Owned user_data_path = os_path_join(module, appdata, module.name(Name::data_folder));

    Owned makedirs = module.global_attribute(Name::os, Name::makedirs);
    capi::discard(capi::call_with_keyword(makedirs, module.name(Name::exist_ok), Borrowed(Py_True), user_data_path));

    Owned file_path = os_path_join(module, user_data_path, module.name(Name::form_data_file));
    Owned data = read_with_module_function(module, file_path);
    empty_unless_rewritten(module, file_path, data);

    // Data found while waiting is the host's newest form: it stays in the file.
    while (capi::equals(data, capi::none())) {
        Owned sleep = module.global_attribute(Name::time, Name::sleep);
        Owned pace = capi::floating(kWaitPaceSeconds);
        capi::discard(capi::call(sleep, pace));
        data = read_with_module_function(module, file_path);
    }
    return data;
}

Owned processed_item(const Module& module, Borrowed data, Py_ssize_t index) {
    Owned process = module.global(Name::process_data);
    Owned pair = capi::call(process, data);
    return capi::item(pair, index);
}

Owned stop_wins_count(const Module& module, Borrowed data) {
    Owned value = processed_item(module, data, 1);
    Owned int_type = module.global(Name::int_);
    return capi::call(int_type, value);
}

}  // namespace ascendra::form_data

namespace ascendra {

PyObject* read_data_from_file(PyObject* self, PyObject* file_path) noexcept {
    return capi::boundary(
        [&] { return form_data::read_file(Module(capi::Borrowed(self)), capi::Borrowed(file_path)); });
}

PyObject* process_data(PyObject* self, PyObject* data) noexcept {
    return capi::boundary([&] { return form_data::unpack(Module(capi::Borrowed(self)), capi::Borrowed(data)); });
}

}  // namespace ascendra
