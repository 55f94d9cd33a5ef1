#include "ascendra/report/message.hpp"

namespace ascendra::report {

capi::Owned build_message(const Module& module, capi::Borrowed from_addr, capi::Borrowed to_addr,
                          capi::Borrowed subject, capi::Borrowed body) {
    capi::Owned multipart = module.global(Name::MIMEMultipart);
    capi::Owned message = capi::call(multipart, module.name(Name::mime_alternative));
    capi::set_item(message, module.name(Name::header_from), from_addr);
    capi::set_item(message, module.name(Name::header_to), to_addr);
    capi::set_item(message, module.name(Name::header_subject), subject);

    // The charset is named so that every report is labelled UTF-8, also one
    // whose text happens to be ASCII (the neutral report has no emoji).
    capi::Owned mime_text = module.global(Name::MIMEText);
    capi::Owned part = capi::call(mime_text, body, module.name(Name::mime_html), module.name(Name::charset_utf8));
    capi::discard(capi::call_method(message, module.name(Name::attach), part));
    return message;
}

}  // namespace ascendra::report
