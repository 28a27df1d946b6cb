// The two encodings text files of this system come in: UTF-8, the system's
// own, and GB18030 (which holds GB2312 and GBK), for Chinese language files
// in GB2312 or GBK.
#pragma once

#include <string>
#include <string_view>

namespace mv {

bool IsValidUtf8(std::string_view bytes);

// GB18030 bytes as UTF-8; a byte sequence that is no GB18030 becomes U+FFFD.
std::string Gb18030ToUtf8(std::string_view bytes);

} // namespace mv
