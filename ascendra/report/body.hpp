// Fills a report with the session's values, piece by piece.
#pragma once

#include "ascendra/report/templates.hpp"

namespace ascendra::report {

// The values a report may show, indexed by Field, borrowed from the call.
using ReportValues = std::array<capi::Borrowed, kFieldCount>;

// The report's text. A text value goes in HTML-escaped as
// html.escape(value, quote=False) would; any other value as format(value, "").
[[nodiscard]] capi::Owned report_body(const Report& report, const ReportValues& values);

}  // namespace ascendra::report
