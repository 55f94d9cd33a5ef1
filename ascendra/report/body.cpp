/*
 * Builds a report's HTML text by walking its paragraphs and handing fixed text and session values,
 * in order, to a BodyWriter. The writer gathers fixed text in a C++ string and turns it into a
 * Python str only when a value or the end arrives. Values are escaped or formatted first, then
 * join the same list, which is joined once at the end.
 */
#include "ascendra/report/body.hpp"

#include "capi/object.hpp"

#include <string>

namespace ascendra::report {
namespace {

using capi::Borrowed;
using capi::Owned;

struct Escape {
    Py_UCS4 character;
    std::string_view replacement;
};

// '&' first, so that the entities put in by the others stay intact.
constexpr Escape kEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};

// Each round works on the previous result: "a<b&c" becomes "a<b&amp;c", then "a&lt;b&amp;c". Text
// with none of the three characters comes back as the same object with a new reference.
Owned escaped(Borrowed text) {
    Owned result = Owned::incref(text);
    for (const Escape& escape : kEscapes) {
        const Py_ssize_t length = PyUnicode_GetLength(result.get());
        const Py_ssize_t found = PyUnicode_FindChar(result.get(), escape.character, 0, length, 1);
        // PyUnicode_FindChar returns -2 for an error and -1 for not found.
        if (found == -2) capi::throw_pending();
        if (found == -1) continue;
        Owned character = capi::check(PyUnicode_FromOrdinal(static_cast<int>(escape.character)));
        Owned replacement = capi::text(escape.replacement);
        result = capi::check(PyUnicode_Replace(result.get(), character.get(), replacement.get(), -1));
    }
    return result;
}

// Both branches yield a str, which the join in finish requires.
Owned inserted(Borrowed value, Borrowed empty_spec) {
    if (PyUnicode_Check(value.get())) return escaped(value);
    return capi::check(PyObject_Format(value.get(), empty_spec.get()));
}

// Collects the body's pieces; runs of fixed text become one str each.
class BodyWriter {
public:
    BodyWriter() : pieces_(capi::new_list()), empty_(capi::text("")) {}

    void fixed(std::string_view text) { pending_.append(text); }

    void value(Borrowed value) {
        // Fixed text still pending belongs before this value, so it must reach the list first.
        flush();
        Owned piece = inserted(value, empty_);
        capi::append(pieces_, piece);
    }

    [[nodiscard]] Owned finish() {
        flush();
        return capi::check(PyUnicode_Join(empty_.get(), pieces_.get()));
    }

private:
    void flush() {
        if (pending_.empty()) return;
        Owned piece = capi::text(pending_);
        capi::append(pieces_, piece);
        pending_.clear();
    }

    Owned pieces_;
    Owned empty_;
    std::string pending_;
};

}  // namespace

Owned report_body(const Report& report, const ReportValues& values) {
    BodyWriter body;
    body.fixed(kHead);
    for (std::size_t line = 0; line < report.paragraphs.size(); ++line) {
        body.fixed(kParagraphOpen);
        for (const Piece& piece : report.paragraphs[line]) {
            if (piece.field == Field::fixed) {
                body.fixed(piece.text);
            } else {
                // The field doubles as the index into values; Field::fixed never gets here.
                body.value(values[static_cast<std::size_t>(piece.field)]);
            }
        }
        body.fixed(kParagraphClose);
        // Newlines go only between paragraphs: with three, after the first and second.
        if (line + 1 < report.paragraphs.size()) body.fixed("\n");
    }
    body.fixed(report.ending);
    return body.finish();
}

}  // namespace ascendra::report
