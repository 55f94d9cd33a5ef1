#include "ascendra/report/message.hpp"

namespace ascendra::report {

capi::Owned build_message(const Module& module, const Mailbox& sender, const Mailbox& recipient, capi::Borrowed subject,
                          capi::Borrowed body) {
    capi::Owned policies = capi::import(module.name(Name::email_policy));
    capi::Owned policy = capi::getattr(policies, module.name(Name::SMTP));

    capi::Owned multipart = module.global(Name::MIMEMultipart);
    capi::Owned message =
        capi::call_with_keyword(multipart, module.name(Name::policy), policy, module.name(Name::mime_alternative));
    capi::set_item(message, module.name(Name::header_from), sender.header);
    capi::set_item(message, module.name(Name::header_to), recipient.header);
    capi::set_item(message, module.name(Name::header_subject), subject);

    capi::Owned utils = capi::import(module.name(Name::email_utils));
    capi::Owned formatdate = capi::getattr(utils, module.name(Name::formatdate));
    capi::Owned date = capi::call_with_keyword(formatdate, module.name(Name::localtime), capi::boolean(true));
    capi::set_item(message, module.name(Name::header_date), date);
    // Named after the sender's domain: without one, make_msgid asks the
    // resolver for this machine's name, which can take seconds.
    capi::Owned make_msgid = capi::getattr(utils, module.name(Name::make_msgid));
    capi::Owned message_id = capi::call_with_keyword(make_msgid, module.name(Name::domain), sender.domain);
    capi::set_item(message, module.name(Name::header_message_id), message_id);

    // The charset is named so that every report is labelled UTF-8, also one
    // whose text happens to be ASCII (the neutral report has no emoji).
    capi::Owned mime_text = module.global(Name::MIMEText);
    capi::Owned part = capi::call_with_keyword(mime_text, module.name(Name::policy), policy, body,
                                               module.name(Name::mime_html), module.name(Name::charset_utf8));
    capi::discard(capi::call_method(message, module.name(Name::attach), part));
    return message;
}

}  // namespace ascendra::report
