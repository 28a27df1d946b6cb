#include "client/listing_line.h"

#include <algorithm>
#include <array>
#include <optional>

namespace mv {

namespace {

// The forms seen, by where the date stands:
//   perm owner size date ...                 (3)
//   perm links owner size date ...           (4, and with a numeric owner)
//   perm links owner group size date ...     (5: vsftpd, pure-ftpd, pyftpdlib)
//   perm links owner group flags size date . (6)
// The first place where a date begins is the date; the size stands before
// it and the name begins behind it. A date is written in one of these
// ways (the last three as `ls --time-style` long-iso and full-iso give it):
//   Dec 16 10:00    Dec 16 10:00:00    Jan  2  2020
//   2025-12-16 10:00    2025-12-16 10:00:00
//   2025-12-16 10:00:00.123456789 +0100
constexpr std::size_t kFirstDate = 3;
constexpr std::size_t kLastDate = 6;
constexpr std::size_t kMostDateFields = 3;

// The first fields of a line, blanks between them skipped: up to the first
// field of a name behind the latest date, so a line of any length costs
// one pass at most.
constexpr std::size_t kFieldsRead = kLastDate + kMostDateFields + 1;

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

bool DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
    return text.size() >= at + count && AllDigits(text.substr(at, count));
}

enum class Clock { None, Plain, WithFraction };

// "10:00" or "9:05", also with seconds, "10:00:00", and those with a
// fraction of a second behind them, "10:00:00.123456789".
Clock ReadClock(std::string_view text) {
    const std::size_t colon = text.find(':');
    if ((colon != 1 && colon != 2) || !AllDigits(text.substr(0, colon)) || !DigitsAt(text, colon + 1, 2))
        return Clock::None;
    std::string_view rest = text.substr(colon + 3);
    if (rest.empty()) return Clock::Plain;
    if (rest[0] != ':' || !DigitsAt(rest, 1, 2)) return Clock::None;
    rest.remove_prefix(3);
    if (rest.empty()) return Clock::Plain;
    return rest[0] == '.' && AllDigits(rest.substr(1)) ? Clock::WithFraction : Clock::None;
}

// A time, "10:00" or "10:00:00", or a year, "2020".
bool IsTimeOrYear(std::string_view text) {
    return (text.size() == 4 && AllDigits(text)) || ReadClock(text) == Clock::Plain;
}

// "2025-12-16".
bool IsIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !DigitsAt(text, 0, 4) || !DigitsAt(text, 5, 2) ||
        !DigitsAt(text, 8, 2))
        return false;
    const int month = std::stoi(std::string(text.substr(5, 2)));
    return month >= 1 && month <= 12 && IsDay(text.substr(8, 2));
}

// "+0100", "-0500".
bool IsZone(std::string_view text) {
    return text.size() == 5 && (text[0] == '+' || text[0] == '-') && DigitsAt(text, 1, 4);
}

// How many fields the date that begins with f[0] takes; 0 when none begins
// there. The fields behind the last one read are empty.
std::size_t DateFields(const Field* f) {
    if (IsMonth(f[0].text) && IsDay(f[1].text) && IsTimeOrYear(f[2].text)) return 3;
    if (!IsIsoDate(f[0].text)) return 0;
    switch (ReadClock(f[1].text)) {
    case Clock::Plain: return 2;
    case Clock::WithFraction: return IsZone(f[2].text) ? 3 : 0;
    case Clock::None: break;
    }
    return 0;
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
    for (std::size_t date = kFirstDate; date <= kLastDate && date + 2 < fields.count; ++date) {
        const auto& f = fields.field;
        const std::size_t length = DateFields(&f[date]);
        if (length > 0 && date + length < fields.count) return UnixEntry{f[date - 1].text, f[date + length].start};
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
