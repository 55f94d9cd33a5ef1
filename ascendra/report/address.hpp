// The report's addresses as the message and the envelope use them: each one
// made once into an exact str and checked, so that both see the same text.
#pragma once

#include "capi/ref.hpp"

namespace ascendra::report {

// `value` as one exact str, checked for use in a header. `label` names the
// value in the error: "<label> must be str, not T" (TypeError) for a value
// that is not text, "<label> must not contain line breaks or control
// characters: ..." (ValueError) for one that could end a header line.
//
// A str subclass counts as the text it holds (its str data, as
// PyUnicode_FromObject copies it); its own __str__ is never consulted, since
// that is what let the envelope differ from the checked header.
[[nodiscard]] capi::Owned header_address(capi::Borrowed value, const char* label);

}  // namespace ascendra::report
