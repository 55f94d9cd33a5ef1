// A text file as the editing functions see it: read whole as lines in text
// mode, and written back whole by an atomic replacement, so that a failure
// part-way never leaves the original half-written.
#pragma once

#include "ascendra_setup/module_state.hpp"

namespace ascendra_setup::text_file {

// `with open(file_path, "r") as file: return file.readlines()`, as a list of
// our own.
[[nodiscard]] capi::Owned read_lines(const Module& module, capi::Borrowed file_path);

// Writes `lines` (each written as it is, no separator added) as the new
// content of `file_path`, in text mode with the platform's encoding and line
// ends. The new content goes to a temporary file in the same folder, reaches
// the disk, takes the original's permission bits and then replaces the
// original in one step; on any failure the original is untouched and the
// temporary file is gone.
void rewrite_atomically(const Module& module, capi::Borrowed file_path, capi::Borrowed lines);

}  // namespace ascendra_setup::text_file
