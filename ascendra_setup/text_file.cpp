#include "ascendra_setup/text_file.hpp"

#include "capi/context.hpp"

namespace ascendra_setup::text_file {
namespace {

using capi::Borrowed;
using capi::Owned;

// Names tried for the temporary file before giving up; a clash means a
// leftover of an interrupted run or another writer at the same moment.
constexpr int kTemporaryNameAttempts = 100;

// Permission bits as os.stat reports them (stat.S_IMODE).
constexpr long kPermissionMask = 07777;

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

long permission_bits(const Module& module, Borrowed path) {
    Owned status = module.os(Name::stat, path);
    Owned mode = capi::getattr(status, module.name(Name::st_mode));
    const long bits = PyLong_AsLong(mode.get());
    if (bits == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    return bits & kPermissionMask;
}

// A replacement would succeed on a file that the user made read-only; opening
// it for appending (which changes nothing) fails exactly where writing it in
// place would.
void require_writable(const Module& module, Borrowed file_path) {
    Owned file = open_file(module, file_path, Name::mode_append);
    Owned ignored = capi::with_block(file, [](Borrowed) { return Owned::incref(capi::none()); });
}

struct TemporaryFile {
    Owned path;
    Owned file;
};

// A new file beside `target`, created exclusively so that nothing is clobbered.
TemporaryFile create_temporary(const Module& module, Borrowed target) {
    Owned folder = module.os_path(Name::dirname, target);
    Owned name = module.os_path(Name::basename, target);
    Owned pid = module.os(Name::getpid);
    for (int attempt = 0;; ++attempt) {
        // %S, not %U: `name` is what the module's `os` answered, not necessarily a str.
        Owned temporary_name = capi::check(PyUnicode_FromFormat(".%S.%S.%d.tmp", name.get(), pid.get(), attempt));
        Owned path = module.os_path(Name::join, folder, temporary_name);
        try {
            Owned file = open_file(module, path, Name::mode_create);
            return TemporaryFile{std::move(path), std::move(file)};
        } catch (const capi::PythonError&) {
            if (attempt + 1 >= kTemporaryNameAttempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

void write_to_disk(const Module& module, Borrowed file, Borrowed lines) {
    Owned ignored = capi::with_block(file, [&](Borrowed handle) {
        Owned written = capi::call_method(handle, module.name(Name::writelines), lines);
        Owned flushed = capi::call_method(handle, module.name(Name::flush));
        Owned descriptor = capi::call_method(handle, module.name(Name::fileno));
        return module.os(Name::fsync, descriptor);
    });
}

// Removes the temporary file while the error that stopped the rewrite waits;
// that error is the one the caller sees, even if the removal fails too.
[[noreturn]] void remove_and_rethrow(const Module& module, Borrowed temporary_path) {
    capi::PendingError pending;
    try {
        Owned removed = module.os(Name::remove, temporary_path);
    } catch (const capi::PythonError&) {
        PyErr_Clear();
    }
    pending.restore_and_throw();
}

}  // namespace

Owned read_lines(const Module& module, Borrowed file_path) {
    Owned file = open_file(module, file_path, Name::mode_read);
    Owned lines = capi::with_block(file, [&](Borrowed handle) {
        return capi::call_method(handle, module.name(Name::readlines));
    });
    return capi::check(PySequence_List(lines.get()));
}

void rewrite_atomically(const Module& module, Borrowed file_path, Borrowed lines) {
    Owned target = resolved_path(module, file_path);
    const long bits = permission_bits(module, target);
    require_writable(module, file_path);

    TemporaryFile temporary = create_temporary(module, target);
    try {
        write_to_disk(module, temporary.file, lines);
        Owned mode = capi::integer(bits);
        Owned changed = module.os(Name::chmod, temporary.path, mode);
        Owned replaced = module.os(Name::replace, temporary.path, target);
    } catch (const capi::PythonError&) {
        remove_and_rethrow(module, temporary.path);
    }
}

}  // namespace ascendra_setup::text_file
