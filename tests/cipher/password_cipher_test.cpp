/*
 * Tests the hex password cipher built on the shared DES schedule. It checks stored vectors and
 * whole-block lengths, how damaged hex is read or refused, and that a trailing NUL is refused. It
 * also checks that key texts equal after padding and parity act as one key, that wrong keys give
 * other bytes, HexToInt, and the environment override of PasswordKey. Since the schedule is shared
 * state, one test checks what refused calls leave in it.
 */
#include "cipher/password_cipher.h"

#include "cipher/des_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string Lower(std::string text) {
    // The unsigned char parameter keeps bytes above 0x7F from reaching tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "\0" in the data file stands for a NUL byte.
std::string Unescape(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash followed by "0" becomes one NUL, and i skips both characters. A lone
        // backslash at the end compares unequal and is kept as is.
        if (field.compare(i, 2, "\\0") == 0) {
            text += '\0';
            ++i;
        } else {
            text += field[i];
        }
    }
    return text;
}

struct Vector {
    std::string key, text, hex;
};

// Lines "key TAB text TAB hex"; "#" starts a comment line.
std::vector<Vector> ReadVectors() {
    std::ifstream file(MV_TEST_DATA_DIR "/cipher/pw-vectors.txt");
    std::vector<Vector> vectors;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        // Only the key and text fields are unescaped; the hex field is taken verbatim up to the
        // end of the line.
        vectors.push_back({Unescape(line.substr(0, tab1)),
                           Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)), line.substr(tab2 + 1)});
    }
    return vectors;
}

std::string Printable(const std::string& text) {
    std::string out;
    // NUL and newline are shown as escapes so the trace stays on one readable line.
    for (char c : text) out += c == '\0' ? "\\0"s : c == '\n' ? "\\n"s : std::string(1, c);
    return out;
}

TEST(PasswordCipher, ReproducesTheStoredForms) {
    const auto vectors = ReadVectors();
    ASSERT_EQ(vectors.size(), 10u);
    for (const auto& v : vectors) {
        SCOPED_TRACE("key '" + Printable(v.key) + "' text '" + Printable(v.text) + "'");
        EXPECT_EQ(mv::EncryptToHex(v.text, v.key), v.hex);
        EXPECT_EQ(mv::DecryptFromHex(v.hex, v.key), v.text);
        // Lower-case hex must decipher to the same text.
        EXPECT_EQ(mv::DecryptFromHex(Lower(v.hex), v.key), v.text);
    }
}

// Each text gives whole blocks of 16 digits and comes back under the same key.
TEST(PasswordCipher, TextsComeBackInWholeBlocks) {
    const struct {
        std::string text;
        std::size_t digits;
    } cases[] = {
        {"", 0},
        {"x", 16},
        {"1234567", 16},
        {"12345678", 16},  // exactly one block: no extra block of padding
        {"123456789", 32},
        {"\0\0\0z"s, 16},  // NULs inside the text survive
        {"a\0b\0\0c"s, 16},
        {"0123456789abcdef", 32},
        {"\xFF\x80 umlaut \xE4\xF6\xFC", 32},
    };
    const std::string key = "KWARB";
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        const std::string hex = mv::EncryptToHex(c.text, key);
        // Each started group of 8 bytes gives 16 digits. For example, 9 bytes need 2 blocks, which
        // is 32 digits, while exactly 8 bytes need one, and empty text needs none.
        EXPECT_EQ(hex.size(), c.digits);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(mv::DecryptFromHex(hex, key), c.text);
        // The EncryptString and DecryptString pair must round-trip as well; their stored form is
        // not checked here.
        EXPECT_EQ(mv::DecryptString(mv::EncryptString(c.text, key), key), c.text);
    }
}

// How damaged or unusual hex texts read back. "a" under KWARB is 3F733BF2BCB2994E.
TEST(PasswordCipher, ReadsHexTextsAsStored) {
    const std::string a = "3F733BF2BCB2994E";
    const std::string notHex = "Error: not a Hex String";
    const struct {
        const char* what;
        std::string hex;
        std::optional<std::string> text;  // none: refused with notHex
    } cases[] = {
        {"empty", "", ""},
        {"lower case", "3f733bf2bcb2994e", "a"},
        {"mixed case", "3f733BF2bcb2994E", "a"},
        {"odd length: last char never examined", a + "Z", "a"},
        {"fewer than 16 digits", "3F733BF2BCB299", ""},
        {"one digit", "3", ""},
        {"digits behind the last block", a + "0123", "a"},
        {"non-hex pair behind the last block", a + "1g", std::nullopt},
        {"blank", "3F733BF2 CB2994E", std::nullopt},
        {"letter g", "3F733BF2gCB2994E", std::nullopt},
        {"line break", "3F733BF2BCB2994E\n0", std::nullopt},
        {"trailing line break pair", a + "\r\n", std::nullopt},
        {"sign", "-F733BF2BCB2994E", std::nullopt},
    };
    // In the cases, only whole 16-digit blocks are deciphered. Fewer than 16 digits give an empty
    // text, and a single trailing character is not examined. Leftover pairs behind the last block
    // are still checked as hex: "0123" is accepted, "1g" refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text) {
            EXPECT_EQ(mv::DecryptFromHex(c.hex, "KWARB"), *c.text);
            continue;
        }
        // A refused text must throw CipherError with exactly the not-hex message.
        try {
            mv::DecryptFromHex(c.hex, "KWARB");
            ADD_FAILURE() << "accepted";
        } catch (const mv::CipherError& error) {
            EXPECT_STREQ(error.what(), notHex.c_str());
        }
    }
}

TEST(PasswordCipher, TrailingNulIsRefused) {
    // Each text ends in a NUL, while NULs inside a text are accepted by the previous test.
    for (const std::string& text : {"\0"s, "secret\0"s, "12345678\0"s, "a\0\0"s}) {
        SCOPED_TRACE(Printable(text));
        try {
            mv::EncryptToHex(text, "KWARB");
            ADD_FAILURE() << "accepted";
        } catch (const mv::CipherError& error) {
            EXPECT_STREQ(error.what(), "Error: the last char is NULL char.");
        }
        // EncryptString refuses as well; only std::runtime_error is required of it.
        EXPECT_THROW(mv::EncryptString(text, "KWARB"), std::runtime_error);
    }
}

// A refused call must not leave another key's schedule behind.
TEST(PasswordCipher, RefusalsLeaveTheKeyScheduleAlone) {
    mv::EncryptToHex("x", "FIRST");
    const auto schedule = mv::DesCipher::Subkeys();
    // Comparing full copies of the table shows that the refused call did not build OTHER's
    // schedule.
    EXPECT_THROW(mv::EncryptToHex("x\0"s, "OTHER"), mv::CipherError);
    EXPECT_EQ(mv::DesCipher::Subkeys(), schedule);
    EXPECT_THROW(mv::DecryptFromHex("3F733BF2BCB2994E zz", "OTHER"), mv::CipherError);
    EXPECT_EQ(mv::DesCipher::Subkeys(), schedule);

    // Even a text without a block sets the schedule to its own key.
    mv::EncryptString("", "OTHER");
    EXPECT_NE(mv::DesCipher::Subkeys(), schedule);
    // Rebuilding for FIRST restores the saved table, so the schedule depends only on the key.
    mv::DecryptString("", "FIRST");
    EXPECT_EQ(mv::DesCipher::Subkeys(), schedule);
}

// Only the first 8 bytes count, NUL-filled, and their low bits play no part.
TEST(PasswordCipher, KeyTextsThatAreTheSameKey) {
    const std::string text = "Edi#2024!";
    const struct {
        const char* what;
        std::string key, sameKey;
    } cases[] = {
        {"filled with NULs", "KWARB", "KWARB\0\0\0"s},
        {"first 8 bytes", "KWARBXYZ", "KWARBXYZ-anything"},
        {"low bit of each byte", "KWARB", "JV@SC\x01\x01\x01"},
        {"empty key", "", "\x01\x01\x01\x01\x01\x01\x01\x01"},
        {"empty key is eight NULs", "", "\0\0\0\0\0\0\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two keys must give the same hex, and each must decipher the other's output.
        EXPECT_EQ(mv::EncryptToHex(text, c.key), mv::EncryptToHex(text, c.sameKey));
        EXPECT_EQ(mv::DecryptFromHex(mv::EncryptToHex(text, c.key), c.sameKey), text);
    }
}

TEST(PasswordCipher, WrongKeyGivesOtherBytesWithoutError) {
    const std::string hex = mv::EncryptToHex("secret", "KWARB");
    // "KWARBX" differs from "KWARB" within the first 8 bytes, because the sixth byte is "X"
    // instead of a NUL fill.
    for (const std::string key : {"KWARD", "kwarb", "", "KWARBX"}) {
        SCOPED_TRACE(key);
        std::string text;
        EXPECT_NO_THROW(text = mv::DecryptFromHex(hex, key));
        EXPECT_NE(text, "secret");
        // One 16-digit block deciphers to at most 8 bytes.
        EXPECT_LE(text.size(), 8u);
    }
    // Damaged but still hex: also other bytes, no error.
    std::string damaged = hex;
    // The first digit toggles between '0' and '1' so the text stays valid hex.
    damaged[0] = damaged[0] == '0' ? '1' : '0';
    EXPECT_NE(mv::DecryptFromHex(damaged, "KWARB"), "secret");
}

TEST(PasswordCipher, HexToIntReadsEitherCase) {
    EXPECT_EQ(mv::HexToInt(""), 0u);
    EXPECT_EQ(mv::HexToInt("0"), 0u);
    EXPECT_EQ(mv::HexToInt("ff"), 255u);
    EXPECT_EQ(mv::HexToInt("Af"), 0xAFu);
    EXPECT_EQ(mv::HexToInt("7FFFFFFF"), 0x7FFFFFFFu);
    // Only the low 32 bits are kept: 0x123456789 gives 0x23456789.
    EXPECT_EQ(mv::HexToInt("123456789"), 0x23456789u);  // low 32 bits
    EXPECT_THROW(mv::HexToInt("1x"), mv::CipherError);
    // A leading blank is refused: every character must be a hex digit.
    EXPECT_THROW(mv::HexToInt(" 1"), mv::CipherError);
}

// Restores MARVOLT_PASSWORD_KEY as it was when the test began.
class PasswordKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset variable leaves saved_ empty, so TearDown unsets it again; a set but empty
        // value is saved as "" and restored.
        if (const char* value = std::getenv(Variable)) saved_ = value;
    }
    void TearDown() override {
        if (saved_) {
            setenv(Variable, saved_->c_str(), 1);
        } else {
            unsetenv(Variable);
        }
    }
    static constexpr const char* Variable = "MARVOLT_PASSWORD_KEY";
    std::optional<std::string> saved_;
};

TEST_F(PasswordKeyTest, EnvironmentOverridesTheBuiltDefault) {
    unsetenv(Variable);
    EXPECT_EQ(mv::PasswordKey(), "KWARB");  // the default of a standard build
    setenv(Variable, "", 1);
    // A variable set to empty text counts as unset, so the default is returned.
    EXPECT_EQ(mv::PasswordKey(), "KWARB");
    setenv(Variable, "Site key 2", 1);
    EXPECT_EQ(mv::PasswordKey(), "Site key 2");
}

}  // namespace
