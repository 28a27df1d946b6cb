#pragma once
// The line ends of a stream of bytes, counted chunk by chunk as the bytes go
// by: what tells a text transfer whose line ends a server converted from one
// that was cut short. Nothing is kept but the counts.

#include <cstdint>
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

} // namespace mv
