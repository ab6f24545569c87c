// Dates as property lists write them: "2001-01-01T00:00:00Z", UTC, whole
// seconds, counted from the reference date 2001-01-01.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Fractions of a second are dropped (rounded down), as the XML form has none.
[[nodiscard]] std::string iso8601FromReferenceDate(double secondsSinceReferenceDate);

// Nothing when the text is not of that exact form.
[[nodiscard]] std::optional<double> referenceDateFromIso8601(std::string_view text);

}  // namespace platform
