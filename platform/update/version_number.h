#pragma once
// Version numbers are compared as decimal numbers written with a point, so
// "1.5" is newer than "1.42". Both the self-update and the update file of
// the settings use this one reading.

#include <optional>
#include <string_view>

namespace mv {

// The number, or nothing when the text is not a decimal number (blanks
// around it are allowed).
std::optional<double> ParseVersionNumber(std::string_view text);

} // namespace mv
