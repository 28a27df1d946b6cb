/*
 * Checks bytes for well-formed UTF-8 and converts GB18030 bytes to UTF-8 through iconv.
 * IsValidUtf8 decodes each sequence from its lead byte and refuses the forms UTF-8 forbids.
 * Gb18030ToUtf8 converts into a 1024-byte buffer that it empties into the result each round, and
 * puts U+FFFD in place of each byte iconv cannot take.
 */
#include "platform/text_encoding.h"

#include <cerrno>
#include <iconv.h>

namespace mv {

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t code;
        // ASCII bytes stand alone. Any other lead byte tells the sequence length: 0xE2 matches
        // 1110xxxx, so 3 bytes follow from it, with the low 4 bits 0x2 as the first part of the
        // value.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // 0xC0 0x80 decodes to 0, which is below kLeast[2] = 0x80, so this overlong zero is
        // refused.
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string Gb18030ToUtf8(std::string_view bytes) {
    const iconv_t converter = ::iconv_open("UTF-8", "GB18030");
    // Without a converter the bytes come back unchanged.
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* at = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = ::iconv(converter, &in, &inLeft, &at, &outLeft);
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        // E2BIG only means the buffer is full, so the loop goes round with an empty one. Any other
        // failure, such as an invalid sequence or one cut off at the end, skips a single byte and
        // goes on.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that is no GB18030
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(converter);
    return out;
}

} // namespace mv
