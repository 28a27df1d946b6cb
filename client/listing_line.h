#pragma once
// What the cycles read from a line of a server's Unix long listing:
// permissions, links, owner, group, size, month, day, time or year, name.
// Servers leave out columns (the links, the group) or write owners as
// numbers, so the fields are found around the date ("Dec 16 10:00",
// "Jan  2  2020", "2025-12-16 10:00", also with seconds): the size is the
// field before it, the name all behind it.

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

// The size, the field before the date; -1 when it is not a whole number or
// the line holds no date where one belongs.
std::int64_t SizeFromListing(std::string_view line);

// Everything behind the date, blanks inside and at the end kept, without
// any folder part before its last "/". A line without a date gives its
// ninth field and all behind it (its last field when it has fewer).
std::string FileNameFromListing(std::string_view line);

// True for a line of a Unix long listing: an entry with its date where one
// belongs, or the "total" line some servers put first.
bool IsUnixListingLine(std::string_view line);

} // namespace mv
