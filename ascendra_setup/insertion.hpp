// Line-anchored insertion: a fragment goes in after the first line that holds
// an anchor text, with 0, 1 or 3 of the following lines repeated before it.
#pragma once

#include "ascendra_setup/module_state.hpp"

namespace ascendra_setup::insertion {

// What stands between the anchor line and the fragment.
enum class Placement {
    joined,              // nothing; the anchor line gives up its line end to the fragment
    after_one_copy,      // a copy of the line after the anchor line
    after_three_copies,  // copies of the three lines after the anchor line
};

// Whether an edit already made is made again.
enum class Repeat {
    always,                   // as the module functions do: a second call inserts a second copy
    unless_fragment_present,  // as the run does: a file holding the fragment is left alone
};

// Edits `file_path`; never raises for an ordinary error, which is reported by
// one printed line instead (as is an anchor found in no line).
void insert(const Module& module, Placement placement, Repeat repeat, capi::Borrowed file_path,
            capi::Borrowed code_to_add, capi::Borrowed target_line);

}  // namespace ascendra_setup::insertion
