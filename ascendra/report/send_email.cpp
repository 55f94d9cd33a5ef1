// send_email: the HTML report of a finished live session, its delivery, and
// the host's result box.
#include "ascendra/form_data.hpp"
#include "ascendra/functions.hpp"
#include "ascendra/host.hpp"
#include "ascendra/module_state.hpp"
#include "ascendra/report/address.hpp"
#include "ascendra/report/body.hpp"
#include "ascendra/report/delivery.hpp"
#include "ascendra/report/message.hpp"
#include "ascendra/report/settings.hpp"
#include "ascendra/report/templates.hpp"
#include "capi/arguments.hpp"

#include <initializer_list>
#include <utility>

namespace ascendra {
namespace {

using capi::Borrowed;
using capi::Owned;
using report::Field;

constexpr capi::Parameters<12> kParameters{
    "send_email",
    {"casino", "table", "to_addr", "result", "currency", "base_unit", "initial_balance", "balance", "goal",
     "total_time", "strategy", "from_addr"},
    11};

enum Parameter : std::size_t {
    casino,
    table,
    to_addr,
    result,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,  // accepted, shown nowhere
    total_time,
    strategy,
    from_addr,
};

const report::Report& chosen_report(Borrowed outcome) {
    const report::Report* chosen = report::report_for(outcome);
    if (chosen == nullptr) {
        capi::raise_format(PyExc_ValueError, "send_email() result must be %s, not %R", report::kOutcomeWords,
                           outcome.get());
    }
    return *chosen;
}

// The casino as the report names it: one host account is shown by its brand.
Owned shown_casino(Borrowed casino_name, Borrowed table_name) {
    Owned account = capi::text("Stake_us");
    if (capi::equals(casino_name, account)) {
        Owned branded_table = capi::text("Live88 Roulette 1");
        if (capi::equals(table_name, branded_table)) return capi::text("Razed");
    }
    return Owned::incref(casino_name);
}

// An exact str, as header_address returns it.
bool is_empty_text(Borrowed address) {
    return PyUnicode_GET_LENGTH(address.get()) == 0;
}

// A line break in an address would end its header line early and let the
// rest add headers (and envelope recipients) of its own; the runtime's e-mail
// package does not refuse them all. Each address is checked once, as the one
// exact str that both the headers and the envelope are then built from: the
// envelope comes from the headers, so the two cannot differ.
// It is then parsed as exactly one mailbox, so that one argument can never
// name two recipients.
report::Mailbox checked_recipient(const Module& module, const capi::Arguments<12>& arguments) {
    const char* label = "send_email() to_addr";
    Owned text = report::header_address(arguments[to_addr], label);
    return report::one_mailbox(module, text, label);
}

// The sender: from_addr unless it is missing, None or empty, else the support
// address setting. Without either the report cannot go out, which is reported
// like any other delivery failure; a setting that could add headers is refused
// as a malformed from_addr is.
struct Sender {
    report::Mailbox mailbox;  // its header is null when there is none to use
    const char* problem;      // why, when there is none
};

Sender checked_sender(const Module& module, const capi::Arguments<12>& arguments) {
    if (arguments.given(from_addr) && !arguments[from_addr].is_none()) {
        const char* label = "send_email() from_addr";
        Owned given = report::header_address(arguments[from_addr], label);
        if (!is_empty_text(given)) return {report::one_mailbox(module, given, label), nullptr};
    }
    Owned setting = report::support_address(module);
    if (!setting.borrow().is_none()) {
        const char* label = "ASCENDRA_SUPPORT_ADDRESS";
        Owned address = report::header_address(setting, label);
        if (!is_empty_text(address)) return {report::one_mailbox(module, address, label), nullptr};
    }
    return {report::Mailbox{}, "no sender address: from_addr was not given and ASCENDRA_SUPPORT_ADDRESS is not set"};
}

}  // namespace

PyObject* send_email(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);

        // Refused before anything else happens: the form-data file stays as it is.
        const Module module(capi::Borrowed{self});
        report::Mailbox recipient = checked_recipient(module, arguments);
        Sender sender = checked_sender(module, arguments);
        const report::Report& chosen = chosen_report(arguments[result]);

        Owned data = form_data::read_sequence(module);
        Owned stop = form_data::stop_wins_count(module, data);

        Owned casino_shown = shown_casino(arguments[casino], arguments[table]);
        report::ReportValues values{};
        values[static_cast<std::size_t>(Field::stop)] = stop;
        values[static_cast<std::size_t>(Field::strategy)] = arguments[strategy];
        values[static_cast<std::size_t>(Field::shown_casino)] = casino_shown;
        values[static_cast<std::size_t>(Field::table)] = arguments[table];
        values[static_cast<std::size_t>(Field::currency)] = arguments[currency];
        values[static_cast<std::size_t>(Field::balance)] = arguments[balance];
        values[static_cast<std::size_t>(Field::initial_balance)] = arguments[initial_balance];
        values[static_cast<std::size_t>(Field::base_unit)] = arguments[base_unit];
        values[static_cast<std::size_t>(Field::total_time)] = arguments[total_time];
        Owned subject = capi::text(chosen.subject);
        Owned body = report::report_body(chosen, values);

        if (sender.mailbox.header) {
            Owned message = report::build_message(module, sender.mailbox, recipient, subject, body);
            report::deliver(module, {message, sender.mailbox.envelope, recipient.envelope});
        } else {
            Owned problem = capi::text(sender.problem);
            Owned reason = report::with_missing_settings(module, problem);
            report::print_failure(module, reason);
        }

        const Host host(module);
        capi::discard(host.rotavia(Name::result_messagebox, arguments[result], module.name(Name::result_icon)));
        return Owned::incref(capi::none());
    });
}

}  // namespace ascendra
