// send_email: the HTML report of a finished live session, its delivery, and
// the host's result box.
#include "ascendra/form_data.hpp"
#include "ascendra/functions.hpp"
#include "ascendra/host.hpp"
#include "ascendra/module_state.hpp"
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

constexpr capi::Parameters<12> kParameters{"send_email", {"casino", "table", "to_addr", "result", "currency", "base_unit", "initial_balance", "balance", "goal", "total_time", "strategy", "from_addr"}, 11};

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

// CR, LF and NUL would end a header line early and let the value add headers
// of its own; the runtime's e-mail package refuses them only in later 3.12
// releases. Values that are not text are left to the e-mail package.
bool breaks_header_line(Borrowed value) {
    if (!PyUnicode_Check(value.get())) return false;
    const Py_ssize_t length = PyUnicode_GetLength(value.get());
    for (const Py_UCS4 character : {Py_UCS4{'\r'}, Py_UCS4{'\n'}, Py_UCS4{'\0'}}) {
        const Py_ssize_t found = PyUnicode_FindChar(value.get(), character, 0, length, 1);
        if (found == -2) capi::throw_pending();
        if (found >= 0) return true;
    }
    return false;
}

void check_address(Borrowed value, const char* parameter) {
    if (breaks_header_line(value)) {
        capi::raise_format(PyExc_ValueError, "send_email() %s must not contain CR, LF or NUL characters", parameter);
    }
}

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

bool is_empty_text(Borrowed value) {
    return PyUnicode_Check(value.get()) && PyUnicode_GetLength(value.get()) == 0;
}

// The sender: from_addr unless it is missing, None or empty, else the support
// address setting. Without either the report cannot go out, which is reported
// like any other delivery failure.
struct Sender {
    Owned address;        // null when there is none to use
    const char* problem;  // why, when there is none
};

Sender sender_for(const Module& module, const capi::Arguments<12>& arguments) {
    if (arguments.given(from_addr)) {
        Borrowed given = arguments[from_addr];
        if (!given.is_none() && !is_empty_text(given)) return {Owned::incref(given), nullptr};
    }
    Owned setting = report::support_address(module);
    if (setting.borrow().is_none() || is_empty_text(setting)) {
        return {Owned(), "no sender address: from_addr was not given and ASCENDRA_SUPPORT_ADDRESS is not set"};
    }
    if (breaks_header_line(setting)) {
        return {Owned(), "ASCENDRA_SUPPORT_ADDRESS holds a CR, LF or NUL character"};
    }
    return {std::move(setting), nullptr};
}

}  // namespace

PyObject* send_email(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);

        // Refused before anything else happens: the form-data file stays as it is.
        check_address(arguments[to_addr], "to_addr");
        if (arguments.given(from_addr)) check_address(arguments[from_addr], "from_addr");
        const report::Report& chosen = chosen_report(arguments[result]);

        const Module state(capi::Borrowed{module});
        Owned data = form_data::read_sequence(state);
        Owned stop = form_data::stop_wins_count(state, data);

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

        Sender sender = sender_for(state, arguments);
        if (sender.address) {
            Owned message = report::build_message(state, sender.address, arguments[to_addr], subject, body);
            report::deliver(state, message);
        } else {
            Owned problem = capi::text(sender.problem);
            Owned reason = report::with_missing_settings(state, problem);
            report::print_failure(state, reason);
        }

        const Host host(state);
        Owned shown = host.rotavia(Name::result_messagebox, arguments[result], state.name(Name::result_icon));
        return Owned::incref(capi::none());
    });
}

}  // namespace ascendra
