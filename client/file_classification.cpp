#include "client/file_classification.h"

#include "client/logs.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace mv {

namespace {

constexpr std::string_view kUnknown = "UNKNOWN";
constexpr std::size_t kEdifactCut = 100;

// --- name rules --------------------------------------------------------

bool StartsWithUpper(const std::string& name, std::string_view prefix) {
    return name.size() >= prefix.size() && UpperCaseAscii(name.substr(0, prefix.size())) == prefix;
}

bool EndsWithUpper(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && UpperCaseAscii(name.substr(name.size() - suffix.size())) == suffix;
}

// The characters strictly between two positions (0-based, as found).
std::string Between(const std::string& name, std::size_t open, std::size_t close) {
    return close > open ? name.substr(open + 1, close - open - 1) : std::string();
}

// CN_<type>_<any>_<partner>_....ZIP: the centre's own side is always "3100".
FileClassification ClassifyZipName(const std::string& name, TransferDirection direction) {
    std::array<std::size_t, 4> marks{};
    std::size_t last = name.find('_');  // present: the name begins "CN_"
    marks[0] = last;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const std::size_t next = name.find('_', last + 1);
        if (next != std::string::npos) last = next;
        marks[i] = last;  // a missing "_" closes an empty part
    }
    const std::string partner = Between(name, marks[2], marks[3]);
    FileClassification result;
    result.MessageType = Between(name, marks[0], marks[1]) + "(ZIP)";
    result.Sender = direction == TransferDirection::Receive ? partner : "3100";
    result.Receiver = direction == TransferDirection::Receive ? "3100" : partner;
    return result;
}

FileClassification ClassifyFixedName(const std::string& name) {
    return {name.substr(0, 7), name.size() > 7 ? name.substr(7, 7) : std::string(), "MFT506(FIXED)"};
}

std::optional<FileClassification> ClassifyByName(const std::string& name, TransferDirection direction) {
    if (StartsWithUpper(name, "CN_") && EndsWithUpper(name, ".ZIP")) return ClassifyZipName(name, direction);
    if (StartsWithUpper(name, "CUS") && EndsWithUpper(name, ".EAT")) return ClassifyFixedName(name);
    return std::nullopt;
}

// --- content rules -----------------------------------------------------

enum class Family { None, Flat, Edifact, Xml };

Family FamilyOf(const std::string& firstLine) {
    const std::string_view head = std::string_view(firstLine).substr(0, 3);
    if (head == "00:") return Family::Flat;
    if (head == "UNA" || head == "UNB") return Family::Edifact;
    if (firstLine.find("<?xml") != std::string::npos) return Family::Xml;
    return Family::None;
}

// One field as the three content routines look for it.
struct FieldRule {
    std::string_view flatMissing;           // a family recognised, the field not found
    std::string_view edifactMissing;
    std::string_view xmlMissing;
    std::size_t flatPiece;                  // piece of the "00:" line
    std::string_view flatSuffix;            // "(FLAT)" for the type
    std::string_view edifactMarker;         // "UNB+" or "UNH+"
    std::size_t edifactPiece;               // piece of the marked text at "+"
    std::string_view edifactSuffix;         // "(EDIFACT)" for the type
    std::vector<std::string_view> xmlTags;  // opening tags, in order of precedence
    std::string_view xmlSuffix;             // "(XML)" for the type
};

const FieldRule kSenderRule{"UNKNOWN Sender", "UNKNOWN Sender", "UNKNOWN Sender", 4, "", "UNB+", 2, "",
                            {"<SenderCode>", "<SenderID>", "<SENDER_ID>"}, ""};
const FieldRule kReceiverRule{"UNKNOWN Receiver", "UNKNOWN Receiver", "UNKNOWN Receiver", 5, "", "UNB+", 3, "",
                              {"<ReceiverCode>", "<ReceiverID>", "<RECEIVER_ID>"}, ""};
const FieldRule kTypeRule{"UNKNOWN FLAT", "UNKNOWN EDIFACT", "UNKNOWN XML", 1, "(FLAT)", "UNH+", 2, "(EDIFACT)",
                          {"<MessageType>", "<MSG_TYPE>"}, "(XML)"};

std::string FlatField(const std::string& firstLine, const FieldRule& rule) {
    std::vector<std::string> pieces;
    SplitText(firstLine, ':', pieces);
    if (rule.flatPiece >= pieces.size()) return std::string(rule.flatMissing);
    return UpperCaseAscii(pieces[rule.flatPiece]) + std::string(rule.flatSuffix);
}

// The separators a UNA segment may declare and the release character are
// not honoured: "+", ":" and "'" are taken as they stand. Nothing when the
// line does not hold the rule's marker.
std::optional<std::string> EdifactField(const std::string& line, const FieldRule& rule) {
    const std::size_t at = line.find(rule.edifactMarker);
    if (at == std::string::npos) return std::nullopt;
    std::vector<std::string> pieces;
    SplitText(line.substr(at, kEdifactCut), '+', pieces);
    if (rule.edifactPiece >= pieces.size()) return std::string(rule.edifactMissing);
    const std::string element = UpperCaseAscii(pieces[rule.edifactPiece]);
    pieces.clear();
    if (!SplitText(element, ':', pieces)) return std::string(rule.edifactMissing);
    return UpperCaseAscii(pieces[0]) + std::string(rule.edifactSuffix);
}

std::string ClosingTag(std::string_view openingTag) { return "</" + std::string(openingTag.substr(1)); }

// The value between an opening tag and its closing tag on the same line;
// empty when the closing tag is missing or stands first.
std::string XmlValue(const std::string& line, std::string_view tag) {
    const std::size_t open = line.find(tag);
    const std::size_t close = line.find(ClosingTag(tag));
    const std::size_t start = open + tag.size();
    if (close == std::string::npos || close < start) return {};
    return UpperCaseAscii(line.substr(start, close - start));
}

// Nothing when the line holds none of the rule's tags.
std::optional<std::string> XmlField(const std::string& line, const FieldRule& rule) {
    for (std::string_view tag : rule.xmlTags) {
        if (line.find(tag) != std::string::npos) return XmlValue(line, tag) + std::string(rule.xmlSuffix);
    }
    return std::nullopt;
}

// The three fields come from one reading of the file: the lines go past
// once, from line 1 on, and each field takes the first line that settles
// it. Reading stops as soon as all three are settled, so a large file is
// read only as far as its header; a line longer than kLineBound is seen up
// to the bound only, so a file without a line break is read only that far.
std::array<std::string, 3> ContentFields(TextLineReader& reader) {
    static const std::array<const FieldRule*, 3> rules{&kSenderRule, &kReceiverRule, &kTypeRule};
    std::array<std::string, 3> fields;
    std::string line;
    reader.ReadLine(line);
    const Family family = FamilyOf(line);
    if (family == Family::None) {
        fields.fill(std::string(kUnknown));
        return fields;
    }
    if (family == Family::Flat) {
        for (std::size_t i = 0; i < rules.size(); ++i) fields[i] = FlatField(line, *rules[i]);
        return fields;
    }
    std::array<bool, 3> settled{};
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (settled[i]) continue;
            std::optional<std::string> found =
                family == Family::Edifact ? EdifactField(line, *rules[i]) : XmlField(line, *rules[i]);
            if (found) {
                fields[i] = std::move(*found);
                settled[i] = true;
            } else {
                all = false;
            }
        }
        if (all || !reader.ReadLine(line)) break;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (settled[i]) continue;
        fields[i] = std::string(family == Family::Edifact ? rules[i]->edifactMissing : rules[i]->xmlMissing);
    }
    return fields;
}

} // namespace

// --- reader --------------------------------------------------------------

namespace {
constexpr std::size_t kReadBytes = 64 * 1024;

// Appends the bytes of [begin, begin + size) but the CRs to `line`, until
// the line holds `most` bytes; how many input bytes that took.
std::size_t AppendWithoutCr(std::string& line, const char* begin, std::size_t size, std::size_t most) {
    std::size_t used = 0;
    while (used < size && line.size() < most) {
        const char* from = begin + used;
        const auto* cr = static_cast<const char*>(std::memchr(from, '\r', size - used));
        const std::size_t piece = cr ? static_cast<std::size_t>(cr - from) : size - used;
        const std::size_t taken = std::min(piece, most - line.size());
        line.append(from, taken);
        used += taken;
        if (taken < piece) break;
        if (cr) ++used;  // the dropped CR
    }
    return used;
}
} // namespace

// The buffer is left unset: most files are read for a first line only.
TextLineReader::TextLineReader(const std::string& path)
    : path_(path), buffer_(std::make_unique_for_overwrite<char[]>(kReadBytes)), data_(buffer_.get()) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw EInOutError(errno, path_);
}

TextLineReader::TextLineReader(std::string_view text) : data_(text.data()), end_(text.size()), atEnd_(true) {}

TextLineReader::~TextLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool TextLineReader::Fill() {
    if (atEnd_) return false;
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.get(), kReadBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw EInOutError(errno, path_);
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) atEnd_ = true;
    return n > 0;
}

void TextLineReader::EndText() {
    atEnd_ = true;
    pos_ = end_ = 0;
}

bool TextLineReader::SkipRestOfLine() {
    cut_ = false;
    for (;;) {
        if (pos_ == end_ && !Fill()) return false;
        const char* from = data_ + pos_;
        const std::size_t size = end_ - pos_;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size));
        const std::size_t span = lf ? static_cast<std::size_t>(lf - from) : size;
        if (std::memchr(from, '\x1A', span)) {
            EndText();
            return false;
        }
        pos_ += span;
        if (lf) {
            ++pos_;
            return true;
        }
    }
}

bool TextLineReader::ReadLine(std::string& line, std::size_t most) {
    line.clear();
    if (cut_ && !SkipRestOfLine()) return false;
    bool any = false;  // a byte of this line was read, a dropped CR included
    for (;;) {
        if (pos_ == end_ && !Fill()) return any;
        const char* from = data_ + pos_;
        const std::size_t size = end_ - pos_;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size));
        std::size_t span = lf ? static_cast<std::size_t>(lf - from) : size;
        // Ctrl+Z ends the text; what stood before it is the last line.
        const auto* eof = static_cast<const char*>(std::memchr(from, '\x1A', span));
        if (eof) span = static_cast<std::size_t>(eof - from);
        any = any || span > 0;
        pos_ += AppendWithoutCr(line, from, span, most);
        if (line.size() >= most) {
            cut_ = true;  // the rest of the line is passed over by the next read, if any
            return true;
        }
        if (eof) {
            EndText();
            return any;
        }
        if (lf) {
            ++pos_;
            return true;
        }
    }
}

std::string ReadFirstLine(const std::string& path, std::size_t most) {
    TextLineReader reader(path);
    std::string line;
    reader.ReadLine(line, most);
    return line;
}

// --- public rules ----------------------------------------------------------

bool SplitText(const std::string& text, char separator, std::vector<std::string>& pieces) {
    if (text.empty()) return false;
    std::size_t start = 0;
    std::size_t at;
    while ((at = text.find(separator, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    std::string rest = text.substr(start);
    if (!rest.empty() && rest.back() == '\'') rest.pop_back();
    pieces.push_back(std::move(rest));
    return true;
}

namespace {
std::array<std::string, 3> FileContentFields(const std::string& filePath) {
    TextLineReader reader(filePath);
    return ContentFields(reader);
}
} // namespace

std::string GetFileSender(const std::string& filePath) { return FileContentFields(filePath)[0]; }
std::string GetFileReceiver(const std::string& filePath) { return FileContentFields(filePath)[1]; }
std::string GetFileMessageType(const std::string& filePath) { return FileContentFields(filePath)[2]; }

FileClassification ClassifyFile(const std::string& fileName, const std::string& filePath,
                                TransferDirection direction, const std::string* content) {
    if (auto byName = ClassifyByName(fileName, direction)) return *byName;
    std::array<std::string, 3> fields;
    if (content) {
        TextLineReader reader{std::string_view(*content)};
        fields = ContentFields(reader);
    } else {
        fields = FileContentFields(filePath);
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

} // namespace mv
