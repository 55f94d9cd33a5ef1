// A text file as the editing functions see it: read whole as lines in text
// mode, and written back whole, by an atomic replacement wherever one can be
// made, so that a failure part-way never leaves the original half-written.
#pragma once

#include "ascendra_setup/module_state.hpp"

namespace ascendra_setup::text_file {

// `with open(file_path, "r") as file: return file.readlines()`, as a list of
// our own. A path that names no regular file (a named pipe, a device, a
// folder) is refused with OSError "Not a regular file: <path>" before it is
// opened.
[[nodiscard]] capi::Owned read_lines(const Module& module, capi::Borrowed file_path);

// Writes `lines` (each written as it is, no separator added) as the new
// content of `file_path`, in text mode with the platform's encoding and line
// ends. The new content goes to a temporary file in the same folder, reaches
// the disk, takes the original's owner, group and permission bits and then
// replaces the original in one step; on any failure the original is
// untouched and the temporary file is gone. A file with other hard links, or
// one in a folder that takes no new file, is written in place instead: the
// room the new content needs is reserved first where the platform can, and a
// write that fails all the same (a full disk) puts the old bytes back; its
// OSError then says "(the file keeps its previous content)", or, should that
// fail too, that the file may be damaged.
// Temporary files of this file left by a writer that no longer runs are
// removed first.
void rewrite(const Module& module, capi::Borrowed file_path, capi::Borrowed lines);

}  // namespace ascendra_setup::text_file
