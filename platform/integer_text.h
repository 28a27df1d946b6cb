#pragma once
// Whole numbers read from texts the user wrote (settings values, language
// files), with the conversion error the old platform showed for them.

#include <stdexcept>
#include <string>
#include <string_view>

namespace mv {

// What() is "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(std::string_view text);
};

// An optional sign, then decimal digits, or hexadecimal digits led by "$",
// "x" or "0x" (either case). Anything else, the empty text and blanks
// included, and any value outside the signed 32-bit range raise EConvertError.
int StrToInt(std::string_view text);

// factor x value for the time limits, held at the 32-bit bounds: a product
// too large for a limit means "as long as a limit can be", never a wrapped
// negative or tiny one, and it still reads back as a whole number.
int ClampedTimes(int factor, int value);

// A whole number as a settings value may hold it: blanks and tabs before it
// are passed over, as the old conversion did; the rest is read as StrToInt
// reads it (a trailing blank still fails). The error names the whole text.
int StrToIntAfterBlanks(std::string_view text);

} // namespace mv
