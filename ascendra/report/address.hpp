// The report's addresses as the message and the envelope use them: each one
// made once into an exact str and checked, so that both see the same text,
// then parsed as exactly one mailbox.
#pragma once

#include "ascendra/module_state.hpp"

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

// One mailbox, as the header and the envelope carry it.
struct Mailbox {
    capi::Owned header;    // an email.headerregistry.Address, its domain in ASCII (IDNA)
    capi::Owned envelope;  // its addr_spec, the one envelope address
    capi::Owned domain;    // the ASCII domain, for the Message-ID
};

// `text` (an exact str from header_address) as exactly one mailbox, parsed as
// the e-mail package's header registry parses an address header and checked
// against email.utils.getaddresses. Anything else (none, two or more, a group,
// a mailbox without local part or domain, parts longer than SMTP allows, a
// domain that IDNA cannot encode) raises ValueError "<label> must be one
// e-mail address: ..." with the value cut at 200 characters. A non-ASCII
// local part is kept (it needs a server that offers SMTPUTF8); a non-ASCII
// domain goes out IDNA-encoded, so that it needs none.
[[nodiscard]] Mailbox one_mailbox(const Module& module, capi::Borrowed text, const char* label);

}  // namespace ascendra::report
