#include "client/listing_line.h"

#include <algorithm>
#include <array>
#include <optional>

namespace mv {

namespace {

// The forms seen, by where the month stands:
//   perm owner size month ...                 (3)
//   perm links owner size month ...           (4, and with a numeric owner)
//   perm links owner group size month ...     (5: vsftpd, pure-ftpd, pyftpdlib)
//   perm links owner group flags size month . (6)
// The first place where month, day and time or year follow each other is
// the date; the size stands before it and the name begins behind it.
constexpr std::size_t kFirstMonth = 3;
constexpr std::size_t kLastMonth = 6;

// The first fields of a line, blanks between them skipped: up to the first
// field of a name behind the latest date, so a line of any length costs
// one pass at most.
constexpr std::size_t kFieldsRead = kLastMonth + 4;

struct Field {
    std::string_view text;
    std::size_t start = 0;  // where it begins in the line
};

struct LeadingFields {
    std::array<Field, kFieldsRead> field;
    std::size_t count = 0;
};

LeadingFields ReadLeadingFields(std::string_view line) {
    LeadingFields fields;
    std::size_t at = 0;
    while (fields.count < kFieldsRead) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields.field[fields.count++] = {line.substr(at, end - at), at};
        at = end;
    }
    return fields;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsMonth(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3) return false;
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    for (std::string_view month : kMonths)
        if (lower == month) return true;
    return false;
}

bool IsDay(std::string_view text) {
    if (text.size() > 2 || !AllDigits(text)) return false;
    const int day = std::stoi(std::string(text));
    return day >= 1 && day <= 31;
}

// "10:00", "9:05" or a year, "2020".
bool IsTimeOrYear(std::string_view text) {
    if (text.size() == 4 && AllDigits(text)) return true;
    const std::size_t colon = text.find(':');
    return (colon == 1 || colon == 2) && text.size() == colon + 3 && AllDigits(text.substr(0, colon)) &&
           AllDigits(text.substr(colon + 1));
}

// "-rw-r--r--": the entry's type and nine permission letters (a mark such
// as "+" or "@" for extended attributes may follow).
bool IsPermissions(std::string_view text) {
    if (text.size() < 10 || std::string_view("-bcdlps").find(text[0]) == std::string_view::npos) return false;
    return text.substr(1, 9).find_first_not_of("-rwxsStTlL") == std::string_view::npos;
}

struct UnixEntry {
    std::string_view size;
    std::size_t nameStart = 0;
};

std::optional<UnixEntry> ReadUnixEntry(std::string_view line) {
    const LeadingFields fields = ReadLeadingFields(line);
    if (fields.count == 0 || !IsPermissions(fields.field[0].text)) return std::nullopt;
    for (std::size_t month = kFirstMonth; month <= kLastMonth && month + 3 < fields.count; ++month) {
        const auto& f = fields.field;
        if (IsMonth(f[month].text) && IsDay(f[month + 1].text) && IsTimeOrYear(f[month + 2].text))
            return UnixEntry{f[month - 1].text, f[month + 3].start};
    }
    return std::nullopt;
}

// Where the ninth field begins: eight times past the next blank (when
// there is one) and the blanks behind it.
std::size_t NinthFieldStart(std::string_view line) {
    std::size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        const std::size_t blank = line.find(' ', at);
        if (blank != std::string_view::npos) at = blank + 1;
        at = std::min(line.find_first_not_of(' ', at), line.size());
    }
    return at;
}

} // namespace

std::int64_t SizeFromListing(std::string_view line) {
    const auto entry = ReadUnixEntry(line);
    if (!entry || entry->size.size() > 18 || !AllDigits(entry->size)) return -1;
    return std::stoll(std::string(entry->size));
}

std::string FileNameFromListing(std::string_view line) {
    const auto entry = ReadUnixEntry(line);
    std::string_view name = line.substr(entry ? entry->nameStart : NinthFieldStart(line));
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

bool IsUnixListingLine(std::string_view line) {
    if (line.starts_with("total ")) return AllDigits(line.substr(6));
    return ReadUnixEntry(line).has_value();
}

} // namespace mv
