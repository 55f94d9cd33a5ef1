// The password kept out of every line that tells how a delivery went: the
// module's failure line and, through the module's private _mask_password,
// the lines the tool words from the same server replies.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::report {

// `text` (a str) with every spelling of `password` that an error's text can
// hold replaced by "********": the text, its repr, its UTF-8 bytes as their
// repr and as Latin-1 text, and the base64 of LOGIN's password and (with a
// str `username`) of PLAIN's message, as the login sends them. The longest
// goes first, since a shorter one may be part of it. A password that is not
// a str, or empty, leaves `text` as it is.
[[nodiscard]] capi::Owned masked(const Module& module, capi::Owned text, capi::Borrowed password,
                                 capi::Borrowed username);

}  // namespace ascendra::report
