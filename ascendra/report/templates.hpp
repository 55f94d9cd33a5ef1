// The report e-mail's texts: the subject and report of every outcome word,
// each report made of the common head, four paragraph lines and an ending.
#pragma once

#include "capi/ref.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace ascendra::report {

// The values a report shows, by what they are.
enum class Field : std::size_t {
    fixed,  // not a value: the piece's own text
    stop,
    strategy,
    shown_casino,
    table,
    currency,
    balance,
    initial_balance,
    base_unit,
    total_time,
    count_
};

inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::count_);

// A fixed text or a value, in the order they make up a paragraph.
struct Piece {
    Field field;
    std::string_view text;
};

struct Report {
    std::string_view outcome;  // the outcome word that selects it
    std::string_view subject;
    std::array<std::span<const Piece>, 4> paragraphs;
    std::string_view ending;  // what follows the last paragraph's "</p>"
};

// Before the paragraphs; the body's first line is empty.
extern const std::string_view kHead;
// Each paragraph line is kParagraphOpen, its text and kParagraphClose; the
// first three are followed by a line break, the last by the report's ending.
extern const std::string_view kParagraphOpen;
extern const std::string_view kParagraphClose;

// The report for the outcome word `result` (exact, case-sensitive), or null
// when it is none of "Won", "Lost", "Table Limit" and "Tied".
[[nodiscard]] const Report* report_for(capi::Borrowed result);

// The texts of the accepted outcome words, for error messages.
extern const char* const kOutcomeWords;

}  // namespace ascendra::report
