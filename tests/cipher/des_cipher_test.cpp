/*
 * Tests the DES block functions against fixed values. Known answers come from a data file and are
 * checked both ways, and one worked block is checked step by step. Further tests show that key
 * parity bits are ignored, that other direction values pass the block through, and that input and
 * output may share a buffer. BuildSubkeys fills a shared schedule that Subkeys() reads and
 * CryptBlock uses, so each test builds it before enciphering.
 */
#include "cipher/des_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mv::DesCipher;

Block Bytes(const std::string& hex) {
    Block bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Reads the first 16 hex digits as 8 bytes. A non-hex pair or a shorter text makes substr
        // or stoul throw, which fails the test.
        bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

std::string Hex(const Block& bytes) {
    std::string hex;
    char pair[3];
    for (auto b : bytes) {
        // A buffer of 3 holds two upper-case digits plus the NUL, so the result compares with
        // upper-case data.
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

struct KnownAnswer {
    std::string key, plain, cipher;
};

// Lines "KEY PLAINTEXT CIPHERTEXT" in hex; "#" starts a comment line.
std::vector<KnownAnswer> ReadKnownAnswers() {
    // The macro is pasted into the literal. A missing file yields no lines, which the size
    // assertion below reports.
    std::ifstream file(MV_TEST_DATA_DIR "/cipher/des-kat.txt");
    std::vector<KnownAnswer> answers;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        KnownAnswer answer;
        // Fields are split on whitespace; a line with fewer than three fields leaves empty
        // strings, and Bytes then throws.
        fields >> answer.key >> answer.plain >> answer.cipher;
        answers.push_back(answer);
    }
    return answers;
}

TEST(DesCipher, MeetsTheKnownAnswersBothWays) {
    const auto answers = ReadKnownAnswers();
    // FIPS 81 example (3), one plaintext bit at a time (64), one key bit at a time (56).
    ASSERT_EQ(answers.size(), 3u + 64u + 56u);
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.key + " " + answer.plain);
        BuildSubkeys(Bytes(answer.key));
        Block out{};
        CryptBlock(Encipher, Bytes(answer.plain), out);
        EXPECT_EQ(Hex(out), answer.cipher);
        // Deciphering in place must give the plain text back under the same schedule.
        CryptBlock(Decipher, out, out);
        EXPECT_EQ(Hex(out), answer.plain);
    }
}

// The textbook walk through one block (key 133457799BBCDFF1, block
// 0123456789ABCDEF) pins the bit order and the key-half layout of each step.
TEST(DesCipher, StepsGiveTheWorkedExampleValues) {
    const Key key = Bytes("133457799BBCDFF1");
    const KeyBits cd = PermutedChoice1(key);
    EXPECT_EQ(cd, (KeyBits{0xF0, 0xCC, 0xAA, 0xF5, 0x56, 0x67, 0x8F}));

    // Each 28-bit half sits in the low bits of 4 bytes, with the top nibble of the first byte
    // clear.
    KeyHalf c0{0x0F, 0x0C, 0xCA, 0xAF};  // F0CCAAF, behind 4 clear bits
    RotateKeyHalf(c0, 1);
    EXPECT_EQ(c0, (KeyHalf{0x0E, 0x19, 0x95, 0x5F}));
    // A rotation count of 0 leaves the half unchanged.
    RotateKeyHalf(c0, 0);
    EXPECT_EQ(c0, (KeyHalf{0x0E, 0x19, 0x95, 0x5F}));
    RotateKeyHalf(c0, 27);  // 28 single rotations in all: back where it began
    EXPECT_EQ(c0, (KeyHalf{0x0F, 0x0C, 0xCA, 0xAF}));

    BuildSubkeys(key);
    // Subkeys 0 and 15 pin the first and last round of the schedule.
    EXPECT_EQ(Subkeys()[0], (Subkey{0x1B, 0x02, 0xEF, 0xFC, 0x70, 0x72}));
    EXPECT_EQ(Subkeys()[15], (Subkey{0xCB, 0x3D, 0x8B, 0x0E, 0x17, 0xF5}));

    Block block = Bytes("0123456789ABCDEF");
    InitialPermutation(block);
    EXPECT_EQ(Hex(block), "CC00CCFFF0AAF0AA");
    const Half r0{0xF0, 0xAA, 0xF0, 0xAA};
    EXPECT_EQ(ExpandRightHalf(r0), (Subkey{0x7A, 0x15, 0x55, 0x7A, 0x15, 0x55}));
    EXPECT_EQ(FeistelFunction(r0, Subkeys()[0]), (Half{0x23, 0x4A, 0xA9, 0xBB}));
    // Row 01 comes from the outer bits 0 and 1, and column 1101 = 13 from the inner four bits.
    EXPECT_EQ(SBoxLookup(0, 0b011011), 5);  // S1, row 1, column 13
    EXPECT_EQ(SBoxLookup(7, 0b111111), 11);  // S8, last entry
    // FinalPermutation undoes InitialPermutation, so the permuted block returns to its input.
    FinalPermutation(block);
    EXPECT_EQ(Hex(block), "0123456789ABCDEF");

    Block out{};
    CryptBlock(Encipher, Bytes("0123456789ABCDEF"), out);
    EXPECT_EQ(Hex(out), "85E813540F0AB405");
}

// Within each pair, every byte of the second key differs from the first only in its low bit.
TEST(DesCipher, ParityBitsOfTheKeyPlayNoPart) {
    const Block plain = Bytes("4E6F772069732074");
    const struct {
        const char* key;
        const char* sameKey;
    } pairs[] = {
        {"0123456789ABCDEF", "0022446688AACCEE"},
        {"0000000000000000", "0101010101010101"},
        {"FEFEFEFEFEFEFEFE", "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.key);
        Block first{}, second{};
        BuildSubkeys(Bytes(pair.key));
        const SubkeyTable schedule = Subkeys();
        CryptBlock(Encipher, plain, first);
        BuildSubkeys(Bytes(pair.sameKey));
        // The whole subkey table must be equal, not only the enciphered block.
        EXPECT_EQ(Subkeys(), schedule);
        CryptBlock(Encipher, plain, second);
        EXPECT_EQ(first, second);
    }
}

TEST(DesCipher, OtherDirectionsPassTheBlockThrough) {
    BuildSubkeys(Bytes("0123456789ABCDEF"));
    const Block plain = Bytes("4E6F772069732074");
    // Only 0 and 1 act as directions elsewhere in these tests; any other value must copy the input
    // block to the output unchanged.
    for (int direction : {2, 3, 0x80, 0xFF}) {
        Block out{};
        CryptBlock(static_cast<std::uint8_t>(direction), plain, out);
        EXPECT_EQ(out, plain) << "direction " << direction;
    }
}

TEST(DesCipher, InputAndOutputMayBeOneBuffer) {
    BuildSubkeys(Bytes("0123456789ABCDEF"));
    const Block plain = Bytes("68652074696D6520");
    for (std::uint8_t direction : {0, 1}) {
        Block separate{};
        CryptBlock(direction, plain, separate);
        Block shared = plain;
        // The same array is passed as input and output, and the result must equal the one from
        // separate buffers.
        CryptBlock(direction, shared, shared);
        EXPECT_EQ(shared, separate) << "direction " << int(direction);
    }
}

}  // namespace
