/*
 * Builds a constant table of four reports at compile time and looks one up by its outcome word.
 * Paragraphs are sequences of pieces, each a fixed text or the mark of a field, so no value is
 * filled in here. The first paragraphs are joined from an opening, the shared session place and a
 * closing, while the others are plain arrays. The table holds views and spans into constants of
 * static storage, so a report handed out stays valid while the program runs.
 */
#include "ascendra/report/templates.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace ascendra::report {
namespace {

constexpr Piece fixed(std::string_view text) {
    return Piece{Field::fixed, text};
}
constexpr Piece value(Field field) {
    return Piece{field, {}};
}

// U+1F389 PARTY POPPER and U+1F622 CRYING FACE, in UTF-8.
constexpr std::string_view kPartyPopper = "\xF0\x9F\x8E\x89";
constexpr std::string_view kCryingFace = "\xF0\x9F\x98\xA2";

// Paragraph 1 of every report names the strategy, the casino and the table in
// the same words; only what comes before and after differs.
constexpr Piece kSessionPlace[] = {
    fixed(" using the <strong>"), value(Field::strategy),        fixed("</strong> strategy on <strong>"),
    value(Field::shown_casino),   fixed("'s</strong> <strong>"), value(Field::table),
};

// Room for the longest first paragraph.
constexpr std::size_t kMostPieces = 16;

// A fixed buffer, so that paragraphs of different lengths can be joined in a constant expression;
// slots from `count` on stay empty.
struct FirstParagraph {
    std::array<Piece, kMostPieces> pieces{};
    std::size_t count = 0;

    constexpr void add(std::span<const Piece> more) {
        // at() checks the bound: a paragraph of more than 16 pieces would throw, which stops
        // compilation for the constants below. The longest, the won one, takes 5 + 6 + 1 = 12.
        for (const Piece& piece : more) pieces.at(count++) = piece;
    }
    // Points into this object, so the paragraph must outlive the span.
    [[nodiscard]] constexpr std::span<const Piece> span() const { return {pieces.data(), count}; }
};

// `opening`, the session's place and `closing`, in that order.
constexpr FirstParagraph first_paragraph(std::span<const Piece> opening, std::span<const Piece> closing) {
    FirstParagraph paragraph;
    paragraph.add(opening);
    paragraph.add(kSessionPlace);
    paragraph.add(closing);
    return paragraph;
}

// Closings begin with the end tag because the session place leaves its last <strong> open around
// the table.
constexpr Piece kFullStop[] = {fixed("</strong>.")};
constexpr Piece kGoodLuck[] = {fixed("</strong>. Good luck next time!")};

// Openings end without a blank, since the session place starts with one. With a stop of 3 this
// reads "hitting <strong>3</strong> times in a row an even bet using the".
constexpr Piece kWonOpening[] = {
    fixed("Congratulations "),
    fixed(kPartyPopper),
    fixed(" You reached your goal of hitting <strong>"),
    value(Field::stop),
    fixed("</strong> times in a row an even bet"),
};
constexpr Piece kLostOpening[] = {fixed("We regret to inform you that you lost "), fixed(kCryingFace)};
constexpr Piece kTableLimitOpening[] = {
    fixed("We regret to inform you that you lost because you reached the table limits "),
    fixed(kCryingFace),
};
constexpr Piece kTiedOpening[] = {fixed("Your session ended even")};

// Named constants rather than temporaries, because the report table keeps spans into their piece
// arrays.
constexpr FirstParagraph kWonFirst = first_paragraph(kWonOpening, kFullStop);
constexpr FirstParagraph kLostFirst = first_paragraph(kLostOpening, kGoodLuck);
constexpr FirstParagraph kTableLimitFirst = first_paragraph(kTableLimitOpening, kGoodLuck);
constexpr FirstParagraph kTiedFirst = first_paragraph(kTiedOpening, kFullStop);

constexpr Piece kWonSecond[] = {
    fixed("Your new balance is <strong>"),
    value(Field::currency),
    value(Field::balance),
    fixed("</strong>."),
};

// Shared by the lost and table-limit reports: the starting balance comes first, then the current
// one, each with its own currency piece.
constexpr Piece kDroppedBalance[] = {
    fixed("Your balance dropped from <strong>"),
    value(Field::currency),
    value(Field::initial_balance),
    fixed("</strong> to <strong>"),
    value(Field::currency),
    value(Field::balance),
    fixed("</strong>."),
};

constexpr Piece kTiedSecond[] = {
    fixed("Your balance stayed at <strong>"),
    value(Field::currency),
    value(Field::balance),
    fixed("</strong>."),
};

constexpr Piece kBaseUnit[] = {
    fixed("The base unit used is <strong>"),
    value(Field::currency),
    value(Field::base_unit),
    fixed("</strong>."),
};

constexpr Piece kTotalTime[] = {
    fixed("The simulation time was <strong>"),
    value(Field::total_time),
    fixed("</strong>."),
};

// The endings differ only in the white space before </body>; this one leaves an empty line there.
constexpr std::string_view kWonEnding = "\n\n        </body>\n        </html>\n        ";
constexpr std::string_view kLostEnding = "    \n        </body>\n        </html>\n        ";
constexpr std::string_view kTableLimitEnding = "\n        </body>\n        </html>\n        ";

constexpr std::string_view kBetterLuck = "Better Luck Next Time!";

constexpr Report kReports[] = {
    {"Won", "Cheers to Your Victory!", {kWonFirst.span(), kWonSecond, kBaseUnit, kTotalTime}, kWonEnding},
    {"Lost", kBetterLuck, {kLostFirst.span(), kDroppedBalance, kBaseUnit, kTotalTime}, kLostEnding},
    {"Table Limit", kBetterLuck, {kTableLimitFirst.span(), kDroppedBalance, kBaseUnit, kTotalTime}, kTableLimitEnding},
    // No report of its own: a neutral one with the table-limit report's ending.
    {"Tied", "Your Session Ended Even", {kTiedFirst.span(), kTiedSecond, kBaseUnit, kTotalTime}, kTableLimitEnding},
};

// `text` must be a str, which report_for checks first. Length and bytes are both compared, so
// "won" or "Won" with a trailing blank or null character does not match.
bool text_equals(capi::Borrowed text, std::string_view word) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // lone surrogates: no outcome word
        return false;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size)) == word;
}

}  // namespace

const std::string_view kHead =
    "\n"
    "        <html>\n"
    "        <head>\n"
    "            <style>\n"
    "                .green-box {\n"
    "                    font-family: \"Helvetica Neue\", Helvetica, Roboto, Arial, sans-serif;\n"
    "                    font-size: 30px;\n"
    "                    font-weight: 30;\n"
    "                    line-height: 200%;\n"
    "                    background-color: #54b435;\n"
    "                    color: white;\n"
    "                    padding:20px;\n"
    "                    text-align: 60px;\n"
    "                    border-bottom: 0;\n"
    "                    border-radius: 3px 3px 0 0;\n"
    "                    height: 60px; /* Set the desired height */\n"
    "                    display: flex;\n"
    "                }\n"
    "            </style>\n"
    "        </head>\n"
    "        <body>\n"
    "            <div class=\"green-box\">Your Recent Results</div>\n";

// The font name is in single quotes because double quotes delimit the style attribute.
const std::string_view kParagraphOpen =
    "            <p style=\"font-family: 'Helvetica Neue', Helvetica, Roboto, Arial, sans-serif; font-size: 14px;\">";
const std::string_view kParagraphClose = "</p>";

// Written out by hand, so a change to the outcome words in the report table must be repeated here.
const char* const kOutcomeWords = "'Won', 'Lost', 'Table Limit' or 'Tied'";

const Report* report_for(capi::Borrowed result) {
    // The word itself, not what a str subclass's __eq__ claims.
    if (!PyUnicode_Check(result.get())) return nullptr;
    // The outcome words are distinct, so at most one entry matches and the table's order does not
    // affect the result.
    for (const Report& report : kReports) {
        if (text_equals(result, report.outcome)) return &report;
    }
    return nullptr;
}

}  // namespace ascendra::report
