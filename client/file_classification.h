#pragma once
// Who sent a file, who receives it and what kind of message it holds: two
// rules on the file name (zip and fixed-format files), else the first line
// of the file decides between flat files ("00:" header record), UN/EDIFACT
// interchanges and XML messages. Classification only reads, never changes
// a file. Every type text that means "not recognised" begins "UNKNOWN".

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct FileClassification {
    std::string Sender;
    std::string Receiver;
    std::string MessageType;

    bool operator==(const FileClassification&) const = default;
};

enum class TransferDirection { Receive, Send };

// The name rules first; when neither applies, the three content rules on
// the file at filePath, in the order sender, receiver, type. A file that
// cannot be opened or read raises EInOutError to the caller, who decides
// what an unreadable file means for its cycle. With `content` (the file's
// whole bytes, as a download has just had them), the rules read those and
// the file is not opened.
FileClassification ClassifyFile(const std::string& fileName, const std::string& filePath,
                                TransferDirection direction, const std::string* content = nullptr);

// The content rules; each opens the file, reads from the first line only as
// far as it needs, and closes it. Open or read failures raise EInOutError.
std::string GetFileSender(const std::string& filePath);
std::string GetFileReceiver(const std::string& filePath);
std::string GetFileMessageType(const std::string& filePath);

// Appends the pieces of `text` between the separators to `pieces` (which is
// not cleared); the last piece loses one final "'". The empty text appends
// nothing and returns false.
bool SplitText(const std::string& text, char separator, std::vector<std::string>& pieces);

// The most of a line the reader gives: the bytes after it are passed over
// (and read only when a further line is asked for), so a file without a
// line break costs no more memory than this, whatever its size.
constexpr std::size_t kLineBound = 1024 * 1024;

// Reads a file as text, one line at a time: a line ends at LF (a CR right
// before it belongs to the line break), a lone CR inside a line is dropped,
// and a Ctrl+Z byte ends the text. A line longer than kLineBound is given
// as its first kLineBound bytes. The file is open for the reader's life.
class TextLineReader {
public:
    explicit TextLineReader(const std::string& path);  // EInOutError when it cannot be opened
    // The same reading of a file's bytes held in memory; `text` must
    // outlive the reader.
    explicit TextLineReader(std::string_view text);
    ~TextLineReader();
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // False at the end of the text; EInOutError when a read fails. Of a
    // longer line only its first `most` bytes are given.
    bool ReadLine(std::string& line, std::size_t most = kLineBound);

private:
    bool Fill();
    void EndText();
    bool SkipRestOfLine();  // false when the text ends first

    std::string path_;  // for the failure's text
    int fd_ = -1;  // none when the text is in memory
    std::unique_ptr<char[]> buffer_;
    const char* data_ = nullptr;  // buffer_, or the text in memory
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool cut_ = false;  // the last line given was cut at the bound
};

// The first line as the reader gives it, at most its first `most` bytes;
// the empty text for an empty file.
std::string ReadFirstLine(const std::string& path, std::size_t most = kLineBound);

} // namespace mv
