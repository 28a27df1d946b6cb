#include "platform/line_ends.h"

#include <cstring>
#include <vector>

namespace mv {

void LineEndCount::Add(std::string_view bytes) {
    if (bytes.empty()) return;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* at = begin; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!at) break;
        const bool afterCr = at == begin ? endsInCr_ : at[-1] == '\r';
        ++(afterCr ? crLfPairs_ : loneLfs_);
    }
    endsInCr_ = end[-1] == '\r';
}

namespace {

// A stream taken a byte at a time from a buffer of its source.
class ByteReader {
public:
    explicit ByteReader(const ByteSource& source) : source_(source), buffer_(64 * 1024) {}

    // The next byte, or -1 at the end.
    int Next() {
        if (at_ == size_) {
            size_ = source_(buffer_.data(), buffer_.size());
            at_ = 0;
            if (size_ == 0) return -1;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

private:
    const ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

} // namespace

bool IsCrBeforeLfConversion(const ByteSource& original, const ByteSource& converted) {
    ByteReader from(original), to(converted);
    for (int byte = from.Next(); byte >= 0; byte = from.Next()) {
        int next = to.Next();
        if (byte == '\n' && next == '\r') next = to.Next();  // a CR put before this LF
        if (next != byte) return false;
    }
    return to.Next() < 0;
}

} // namespace mv
