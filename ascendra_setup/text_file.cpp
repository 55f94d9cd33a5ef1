#include "ascendra_setup/text_file.hpp"

#include "capi/context.hpp"

#include <optional>

namespace ascendra_setup::text_file {
namespace {

using capi::Borrowed;
using capi::Owned;

// Names tried for the temporary file before giving up; a clash means a
// leftover of an interrupted run or another writer at the same moment.
constexpr int kTemporaryNameAttempts = 100;

// Permission bits and the file-type field as os.stat reports them, on every
// platform (stat.S_IMODE, stat.S_IFMT, stat.S_IFREG).
constexpr long kPermissionMask = 07777;
constexpr long kFileTypeMask = 0170000;
constexpr long kRegularFile = 0100000;

// Windows: the access a liveness probe asks for (SYNCHRONIZE and
// PROCESS_QUERY_LIMITED_INFORMATION), the wait result of an ended process
// (WAIT_OBJECT_0), and the error of an id that names no process
// (ERROR_INVALID_PARAMETER).
constexpr long kProbeAccess = 0x00100000 | 0x1000;
constexpr long kWaitEnded = 0;
constexpr long kNoSuchProcess = 87;

Owned open_file(const Module& module, Borrowed file_path, Name mode) {
    Owned open = module.global(Name::open);
    return capi::call(open, file_path, module.name(mode));
}

// The file that the path finally names, so that a link stays a link and the
// file it points to is the one replaced.
Owned resolved_path(const Module& module, Borrowed file_path) {
    Owned real = module.os_path(Name::realpath, file_path);
    return module.os(Name::fsdecode, real);
}

long long_attribute(const Module& module, Borrowed object, Name attribute) {
    Owned value = capi::getattr(object, module.name(attribute));
    const long number = PyLong_AsLong(value.get());
    if (number == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    return number;
}

// What the rewrite keeps of the original: its permission bits, owner and
// group, and whether other hard links share its content.
struct Original {
    Owned status;  // os.stat of the file
    long permission_bits;
    long link_count;
};

Original original_of(const Module& module, Borrowed target) {
    Owned status = module.os(Name::stat, target);
    const long bits = long_attribute(module, status, Name::st_mode) & kPermissionMask;
    const long links = long_attribute(module, status, Name::st_nlink);
    return Original{std::move(status), bits, links};
}

// A replacement would succeed on a file that the user made read-only; opening
// it for appending (which changes nothing) fails exactly where writing it in
// place would.
void require_writable(const Module& module, Borrowed file_path) {
    Owned file = open_file(module, file_path, Name::mode_append);
    capi::discard(capi::with_block(file, [](Borrowed) { return Owned::incref(capi::none()); }));
}

bool tail_matches(Borrowed text, Borrowed part, int direction) {
    const Py_ssize_t matched = PyUnicode_Tailmatch(text.get(), part.get(), 0, PY_SSIZE_T_MAX, direction);
    if (matched < 0) capi::throw_pending();
    return matched != 0;
}

// text[from:to] is a number in plain decimal: digits only, no leading zero,
// and 0 itself only where `zero_allowed`.
bool plain_number(Borrowed text, Py_ssize_t from, Py_ssize_t to, bool zero_allowed) {
    if (from >= to) return false;
    for (Py_ssize_t i = from; i < to; ++i) {
        const Py_UCS4 character = PyUnicode_ReadChar(text.get(), i);
        if (character == static_cast<Py_UCS4>(-1)) capi::throw_pending();
        if (character < '0' || character > '9') return false;
        if (i == from && character == '0' && (to - from > 1 || !zero_allowed)) return false;
    }
    return true;
}

// The writer of a temporary file named as create_temporary names them for
// this file: ".<name>.<pid>.<n>.tmp". Returns the pid, or null for any other
// name.
Owned writer_of_temporary(const Module& module, Borrowed entry, Borrowed prefix) {
    Borrowed suffix = module.name(Name::temporary_suffix);
    const Py_ssize_t start = PyUnicode_GetLength(prefix.get());
    const Py_ssize_t end = PyUnicode_GetLength(entry.get()) - PyUnicode_GetLength(suffix.get());
    if (end <= start || !tail_matches(entry, prefix, -1) || !tail_matches(entry, suffix, 1)) return Owned();
    const Py_ssize_t dot = PyUnicode_FindChar(entry.get(), '.', start, end, 1);
    if (dot == -2) capi::throw_pending();
    if (dot < 0 || !plain_number(entry, start, dot, false) || !plain_number(entry, dot + 1, end, true)) {
        return Owned();
    }
    Owned digits = capi::check(PyUnicode_Substring(entry.get(), start, dot));
    return capi::check(PyLong_FromUnicodeObject(digits.get(), 10));
}

// Windows has no signal 0: os.kill there would end the process. A handle
// that can be waited on says whether it still runs; an id that names no
// process at all is the only answer taken for "gone". The runtime's built-in
// _winapi module is used because it is there in every Windows build and in
// frozen bundles, where a ctypes import could be missing.
bool windows_process_gone(const Module& module, Borrowed pid) {
    Owned winapi = capi::import(module.name(Name::winapi));
    Owned open_process = capi::getattr(winapi, module.name(Name::OpenProcess));
    Owned access = capi::integer(kProbeAccess);
    Owned handle;
    try {
        handle = capi::call(open_process, access, capi::Borrowed(Py_False), pid);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        capi::PendingError error;
        Owned code = capi::getattr_or_null(error.exception(), module.name(Name::winerror));
        Owned no_such_process = capi::integer(kNoSuchProcess);
        return code && capi::equals(code, no_such_process);
    }
    // Looked up first, so that closing after a failed wait needs no lookup.
    Owned close = capi::getattr(winapi, module.name(Name::CloseHandle));
    bool ended = false;
    try {
        Owned wait = capi::getattr(winapi, module.name(Name::WaitForSingleObject));
        Owned no_wait = capi::integer(0);
        Owned state = capi::call(wait, handle, no_wait);
        Owned wait_ended = capi::integer(kWaitEnded);
        ended = capi::equals(state, wait_ended);
    } catch (const capi::PythonError&) {
        capi::PendingError pending;
        capi::discard(capi::call(close, handle));
        pending.restore_and_throw();
    }
    capi::discard(capi::call(close, handle));
    return ended;
}

// Signal 0 tests for a process without touching it; only "no such process"
// means it is gone. A refusal (another user's process) means it runs.
bool posix_process_gone(const Module& module, Borrowed pid) {
    try {
        Owned signal = capi::integer(0);
        capi::discard(module.os(Name::kill, pid, signal));
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_ProcessLookupError)) throw;
        PyErr_Clear();
        return true;
    }
    return false;
}

// Whether the process is known to have ended. Any doubt (a probe that fails
// in another way) counts as still running, so that no live writer ever loses
// its temporary file; a reused id also counts as running.
bool process_gone(const Module& module, Borrowed pid) {
    try {
        Owned os_name = module.global_attribute(Name::os, Name::os_name);
        if (capi::equals(os_name, module.name(Name::os_name_windows))) return windows_process_gone(module, pid);
        return posix_process_gone(module, pid);
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return false;
    }
}

// `status_function` is os.stat to follow links, os.lstat to look at a link itself.
bool is_regular_file(const Module& module, Borrowed path, Name status_function) {
    Owned status = module.os(status_function, path);
    return (long_attribute(module, status, Name::st_mode) & kFileTypeMask) == kRegularFile;
}

// Leftovers of rewrites of this file that were killed before they could
// remove their temporary file: named as create_temporary names them, regular
// files, written by a process that no longer runs. Nothing else is touched.
// Tidying up is no reason to fail the edit: a folder that cannot be listed or
// a file that cannot be removed is left as it is.
void remove_stale_temporaries(const Module& module, Borrowed folder, Borrowed name) {
    Owned own_pid = module.os(Name::getpid);
    Owned prefix = capi::check(PyUnicode_FromFormat(".%S.", name.get()));  // as create_temporary names them
    try {
        Owned entries = module.os(Name::listdir, folder);
        Owned listed = capi::check(PySequence_List(entries.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.get()); ++i) {
            Borrowed entry(PyList_GET_ITEM(listed.get(), i));
            if (!PyUnicode_Check(entry.get())) continue;
            Owned pid = writer_of_temporary(module, entry, prefix);
            if (!pid || capi::equals(pid, own_pid) || !process_gone(module, pid)) continue;
            Owned path = module.os_path(Name::join, folder, entry);
            try {
                if (is_regular_file(module, path, Name::lstat)) {
                    capi::discard(module.os(Name::remove, path));
                }
            } catch (const capi::PythonError&) {
                if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
                PyErr_Clear();
            }
        }
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
    }
}

struct TemporaryFile {
    Owned path;
    Owned file;
};

// A new file beside the target, created exclusively so that nothing is
// clobbered; none when the folder refuses new files.
std::optional<TemporaryFile> create_temporary(const Module& module, Borrowed folder, Borrowed name) {
    Owned pid = module.os(Name::getpid);
    for (int attempt = 0;; ++attempt) {
        // %S, not %U: `name` is what the module's `os` answered, not necessarily a str.
        Owned temporary_name = capi::check(PyUnicode_FromFormat(".%S.%S.%d.tmp", name.get(), pid.get(), attempt));
        Owned path = module.os_path(Name::join, folder, temporary_name);
        try {
            Owned file = open_file(module, path, Name::mode_create);
            return TemporaryFile{std::move(path), std::move(file)};
        } catch (const capi::PythonError&) {
            if (PyErr_ExceptionMatches(PyExc_PermissionError)) {
                PyErr_Clear();
                return std::nullopt;
            }
            if (attempt + 1 >= kTemporaryNameAttempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

void write_to_disk(const Module& module, Borrowed file, Borrowed lines) {
    capi::discard(capi::with_block(file, [&](Borrowed handle) {
        capi::discard(capi::call_method(handle, module.name(Name::writelines), lines));
        capi::discard(capi::call_method(handle, module.name(Name::flush)));
        Owned descriptor = capi::call_method(handle, module.name(Name::fileno));
        return module.os(Name::fsync, descriptor);
    }));
}

// The original's owner and group, where the platform has owners and lets us
// give them (a user may not give a file away): a refusal keeps ours.
void keep_owner(const Module& module, Borrowed temporary_path, const Original& original) {
    Owned os = module.global(Name::os);
    Owned chown = capi::getattr_or_null(os, module.name(Name::chown));
    if (!chown) return;
    Owned uid = capi::getattr(original.status, module.name(Name::st_uid));
    Owned gid = capi::getattr(original.status, module.name(Name::st_gid));
    try {
        capi::discard(capi::call(chown, temporary_path, uid, gid));
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
    }
}

// Removes the temporary file while the error that stopped the rewrite waits;
// that error is the one the caller sees, even if the removal fails too.
[[noreturn]] void remove_and_rethrow(const Module& module, Borrowed temporary_path) {
    capi::PendingError pending;
    try {
        capi::discard(module.os(Name::remove, temporary_path));
    } catch (const capi::PythonError&) {
        PyErr_Clear();
    }
    pending.restore_and_throw();
}

// Bytes read from a file at a time.
constexpr long kReadChunk = 1L << 16;

Py_ssize_t size_of(Borrowed object) {
    const Py_ssize_t size = PyObject_Length(object.get());
    if (size < 0) capi::throw_pending();
    return size;
}

void seek_to_start(const Module& module, Borrowed descriptor) {
    Owned start = capi::integer(0);
    Owned whence = module.global_attribute(Name::os, Name::seek_set);
    capi::discard(module.os(Name::lseek, descriptor, start, whence));
}

// Everything from the file's start to its end, as bytes.
Owned read_all(const Module& module, Borrowed descriptor) {
    seek_to_start(module, descriptor);
    Owned chunks = capi::new_list();
    Owned chunk_size = capi::integer(kReadChunk);
    for (;;) {
        Owned chunk = module.os(Name::read, descriptor, chunk_size);
        if (size_of(chunk) == 0) break;
        capi::append(chunks, chunk);
    }
    Owned empty = capi::check(PyBytes_FromStringAndSize(nullptr, 0));
    return capi::call_method(empty, module.name(Name::join), chunks);
}

// os.write until every byte is written: a write may take fewer than it is
// given, as one on a nearly full disk does. `written` is set once any byte
// has reached the file.
void write_all(const Module& module, Borrowed descriptor, Borrowed data, bool& written) {
    const Py_ssize_t size = size_of(data);
    Owned view = capi::check(PyMemoryView_FromObject(data.get()));
    for (Py_ssize_t done = 0; done < size;) {
        Owned rest = capi::check(PySequence_GetSlice(view.get(), done, size));
        Owned answer = module.os(Name::write, descriptor, rest);
        const Py_ssize_t count = PyLong_AsSsize_t(answer.get());
        if (count == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
        if (count <= 0 || count > size - done) {
            capi::raise_format(PyExc_OSError, "a write of %zd bytes reported %zd written", size - done, count);
        }
        written = true;
        done += count;
    }
}

void truncate_and_sync(const Module& module, Borrowed descriptor, Py_ssize_t size) {
    Owned length = capi::integer(size);
    capi::discard(module.os(Name::ftruncate, descriptor, length));
    capi::discard(module.os(Name::fsync, descriptor));
}

// Whether the OSError `error` says that the disk (or the user's
// quota) has no room.
bool for_want_of_space(const Module& module, Borrowed error) {
    Owned number = capi::getattr(error, module.name(Name::errno_name));
    Owned errno_module = capi::import(module.name(Name::errno_name));
    for (Name code_name : {Name::no_space_code, Name::quota_code}) {
        Owned code = capi::getattr_or_null(errno_module, module.name(code_name));
        if (code && capi::equals(code, number)) return true;
    }
    return false;
}

// Room for `size` bytes, claimed before a byte of the content changes, where
// the platform can claim it (os.posix_fallocate). Lack of room fails the
// rewrite; a file system that cannot reserve leaves it to the writing to find
// out, with the old bytes there to be put back.
void reserve(const Module& module, Borrowed descriptor, Py_ssize_t size) {
    Owned os = module.global(Name::os);
    Owned fallocate = capi::getattr_or_null(os, module.name(Name::posix_fallocate));
    if (!fallocate) return;
    Owned offset = capi::integer(0);
    Owned length = capi::integer(size);
    try {
        capi::discard(capi::call(fallocate, descriptor, offset, length));
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        capi::PendingError refusal;
        if (for_want_of_space(module, refusal.exception())) refusal.restore_and_throw();
    }
}

// The old bytes back in the file after a failed write; false when that
// fails too. An interruption of the putting back goes on to the caller.
bool put_back(const Module& module, Borrowed descriptor, Borrowed old) {
    try {
        bool written = false;
        seek_to_start(module, descriptor);
        write_all(module, descriptor, old, written);
        truncate_and_sync(module, descriptor, size_of(old));
        return true;
    } catch (const capi::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return false;
    }
}

// The error of a failed write in place, saying what became of the file: an
// OSError is raised again as one of the same errno, its text extended and
// naming the file; any other error goes on as it is, with a note when the
// file may be damaged.
[[noreturn]] void raise_saying_what_was_kept(const Module& module, capi::PendingError& failure, Borrowed target,
                                             bool kept) {
    const char* outcome = kept ? "(the file keeps its previous content)"
                               : "(putting the previous content back failed too: the file may be damaged)";
    Borrowed error = failure.exception();
    if (PyErr_GivenExceptionMatches(error.get(), PyExc_OSError) == 0) {
        if (!kept) {
            Owned note = capi::check(PyUnicode_FromFormat("%R %s", target.get(), outcome));
            capi::discard(capi::call_method(error, module.name(Name::add_note), note));
        }
        failure.restore_and_throw();
    }
    Owned number = capi::getattr(error, module.name(Name::errno_name));
    Owned reason = capi::getattr(error, module.name(Name::strerror));
    if (reason.is(capi::none())) reason = capi::check(PyObject_Str(error.get()));
    Owned text = capi::check(PyUnicode_FromFormat("%S %s", reason.get(), outcome));
    Owned noted;
    if (number.is(capi::none())) {
        Owned whole = capi::check(PyUnicode_FromFormat("%U: %R", text.get(), target.get()));
        noted = capi::call(Borrowed(PyExc_OSError), whole);
    } else {
        noted = capi::call(Borrowed(PyExc_OSError), number, text, target);
    }
    PyException_SetCause(noted.get(), Owned::incref(error).release());
    PyErr_SetRaisedException(noted.release());
    throw capi::PythonError{};
}

// The file itself rewritten, where a replacement cannot be made (the folder
// takes no new file) or would cut the file off from its other hard links.
// It gives up what the replacement guarantees: a crash or a kill part-way
// leaves the file part new, part old, and readers can see it half-written.
// Every other failure leaves the old bytes: the new content is encoded before
// anything is written (text that the file's encoding cannot hold fails
// there), the room it needs is reserved where the platform can, and a write
// that fails all the same has the old bytes written back, its error saying
// whether that worked.
void write_in_place(const Module& module, Borrowed target, Borrowed lines) {
    Owned text = capi::check(PyUnicode_Join(module.name(Name::empty).get(), lines.get()));
    Owned file = open_file(module, target, Name::mode_update);
    capi::discard(capi::with_block(file, [&](Borrowed handle) {
        // The bytes that the text-mode file would write: its encoding and
        // errors, each "\n" as the platform's line end.
        Owned encoding = capi::getattr(handle, module.name(Name::encoding));
        Owned errors = capi::getattr(handle, module.name(Name::errors));
        Owned line_end = module.global_attribute(Name::os, Name::linesep);
        Owned translated = capi::call_method(text, module.name(Name::replace), module.name(Name::line_end), line_end);
        Owned data = capi::call_method(translated, module.name(Name::encode), encoding, errors);
        Owned descriptor = capi::call_method(handle, module.name(Name::fileno));
        Owned old = read_all(module, descriptor);
        const Py_ssize_t old_size = size_of(old);
        const Py_ssize_t new_size = size_of(data);

        bool reserving = false;  // the reservation may lengthen the file even when it fails
        bool written = false;
        try {
            if (new_size > old_size) {
                reserving = true;
                reserve(module, descriptor, new_size);
            }
            seek_to_start(module, descriptor);
            write_all(module, descriptor, data, written);
            truncate_and_sync(module, descriptor, new_size);
        } catch (const capi::PythonError&) {
            capi::PendingError failure;
            bool kept = true;
            if (written) {
                kept = put_back(module, descriptor, old);
            } else if (reserving) {
                // Only the length can have changed: cut it back.
                try {
                    truncate_and_sync(module, descriptor, old_size);
                } catch (const capi::PythonError&) {
                    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
                    PyErr_Clear();
                    kept = false;
                }
            }
            raise_saying_what_was_kept(module, failure, target, kept);
        }
        return Owned::incref(capi::none());
    }));
}

}  // namespace

Owned read_lines(const Module& module, Borrowed file_path) {
    // A named pipe would hold the edit up until a writer came (and opening it
    // already waits, so the test goes first), a device may never end: only a
    // regular file, or a link to one, is read. A missing file fails here as
    // its opening would.
    if (!is_regular_file(module, file_path, Name::stat)) {
        capi::raise_format(PyExc_OSError, "Not a regular file: %R", file_path.get());
    }
    Owned file = open_file(module, file_path, Name::mode_read);
    Owned lines = capi::with_block(
        file, [&](Borrowed handle) { return capi::call_method(handle, module.name(Name::readlines)); });
    return capi::check(PySequence_List(lines.get()));
}

void rewrite(const Module& module, Borrowed file_path, Borrowed lines) {
    Owned target = resolved_path(module, file_path);
    const Original original = original_of(module, target);
    require_writable(module, file_path);

    Owned folder = module.os_path(Name::dirname, target);
    Owned name = module.os_path(Name::basename, target);
    remove_stale_temporaries(module, folder, name);

    std::optional<TemporaryFile> temporary;
    if (original.link_count <= 1) temporary = create_temporary(module, folder, name);
    if (!temporary) {
        write_in_place(module, target, lines);
        return;
    }
    try {
        write_to_disk(module, temporary->file, lines);
        keep_owner(module, temporary->path, original);
        // After chown, which may clear the set-id bits.
        Owned mode = capi::integer(original.permission_bits);
        capi::discard(module.os(Name::chmod, temporary->path, mode));
        capi::discard(module.os(Name::replace, temporary->path, target));
    } catch (const capi::PythonError&) {
        remove_and_rethrow(module, temporary->path);
    }
}

}  // namespace ascendra_setup::text_file
