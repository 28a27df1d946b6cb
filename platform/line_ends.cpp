#include "platform/line_ends.h"

#include <cstring>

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

} // namespace mv
