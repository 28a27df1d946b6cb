#pragma once
// What the cycles read from a line of a server's Unix long listing
// (permissions, links, owner, group, size, month, day, time or year, name).

#include <cstdint>
#include <string>

namespace mv {

// The fifth field, the file's size; -1 when it is not a whole number.
std::int64_t SizeFromListing(const std::string& line);

// The ninth field of a Unix long listing line and everything behind it,
// without any folder part before its last "/".
std::string FileNameFromListing(const std::string& line);

} // namespace mv
