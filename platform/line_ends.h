#pragma once
// The line ends of a stream of bytes, counted chunk by chunk as the bytes go
// by: what tells a text transfer whose line ends a server converted from one
// that was cut short. Nothing is kept but the counts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace mv {

class LineEndCount {
public:
    // The next bytes of the stream; a CR LF split between two chunks is one pair.
    void Add(std::string_view bytes);

    std::int64_t CrLfPairs() const { return crLfPairs_; }
    std::int64_t LoneLfs() const { return loneLfs_; }
    // The last byte so far is a CR: a CR LF stream that stops here lacks its LF.
    bool EndsInCr() const { return endsInCr_; }

private:
    std::int64_t crLfPairs_ = 0;
    std::int64_t loneLfs_ = 0;
    bool endsInCr_ = false;
};

// Reads the next bytes of a stream into `into`, at most `most` of them; 0
// at its end.
using ByteSource = std::function<std::size_t(char* into, std::size_t most)>;

// Whether `converted` is `original` with a CR put before some or all of its
// LFs and nothing else changed, left out or added: what a server sends of
// it in ASCII, whether it sends the bytes as they are, puts a CR before
// every LF, or only before each LF that has none (and also where one of
// them misses a CR now and then). Read a buffer at a time, both streams to
// their ends. A copy cut short never is one: a CR is put only before an
// LF, so a whole copy ends in the last byte of `original`.
bool IsCrBeforeLfConversion(const ByteSource& original, const ByteSource& converted);

} // namespace mv
