/*
 * Implements DES on byte arrays that hold bit strings, with bit 0 as the top bit of byte 0. One
 * generic Permute, driven by the FIPS tables, does every fixed bit step: IP and its inverse on the
 * block, E and P inside the round function, and PC-1 and PC-2 in the key schedule. BuildSubkeys
 * runs PC-1, splits the result into C and D halves, rotates them by the Shifts schedule and
 * applies PC-2 to fill a file-scope table of sixteen subkeys. CryptBlock only reads that table, so
 * a key's BuildSubkeys call must come before the blocks enciphered under it.
 */
#include "cipher/des_cipher.h"

#include <cassert>
#include <cstddef>

namespace mv::DesCipher {
namespace {

// The tables of FIPS 46, each entry the standard's bit number minus one.
constexpr std::uint8_t IP[64] = {
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
    56, 48, 40, 32, 24, 16, 8, 0, 58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
};

constexpr std::uint8_t IPInverse[64] = {
    39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41, 9, 49, 17, 57, 25, 32, 0, 40, 8, 48, 16, 56, 24,
};

constexpr std::uint32_t E[48] = {
    31, 0, 1, 2, 3, 4, 3, 4, 5, 6, 7, 8,
    7, 8, 9, 10, 11, 12, 11, 12, 13, 14, 15, 16,
    15, 16, 17, 18, 19, 20, 19, 20, 21, 22, 23, 24,
    23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0,
};

constexpr std::uint8_t P[32] = {
    15, 6, 19, 20, 28, 11, 27, 16, 0, 14, 22, 25, 4, 17, 30, 9,
    1, 7, 23, 13, 31, 26, 2, 8, 18, 12, 29, 5, 21, 10, 3, 24,
};

constexpr std::uint8_t PC1[56] = {
    56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17,
    9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35,
    62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21,
    13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3,
};

constexpr std::uint8_t PC2[48] = {
    13, 16, 10, 23, 0, 4, 2, 27, 14, 5, 20, 9,
    22, 18, 11, 3, 25, 7, 15, 6, 26, 19, 12, 1,
    40, 51, 30, 36, 46, 54, 29, 39, 50, 44, 32, 47,
    43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31,
};

// Each box is four rows of sixteen, stored row after row, which SBoxLookup indexes as row * 16 +
// column.
constexpr std::uint8_t S[8][64] = {
    {
        14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
        0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
        4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
        15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,
    },
    {
        15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
        3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
        0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
        13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,
    },
    {
        10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
        13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
        13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
        1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,
    },
    {
        7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
        13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
        10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
        3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,
    },
    {
        2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
        14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
        4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
        11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,
    },
    {
        12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
        10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
        9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
        4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,
    },
    {
        4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
        13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
        1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
        6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,
    },
    {
        13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
        1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
        7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
        2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11,
    },
};

// Left rotations of C and D before rounds 1 to 16.
constexpr std::uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Starts as zeros and keeps the last key's schedule until the next key.
SubkeyTable subkeys{};

// For example, n = 9 tests byte 1 with mask 0x40.
template <std::size_t N>
bool GetBit(const std::array<std::uint8_t, N>& bytes, unsigned n) {
    return (bytes[n / 8] & (0x80u >> (n % 8))) != 0;
}

template <std::size_t N>
void SetBit(std::array<std::uint8_t, N>& bytes, unsigned n) {
    bytes[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
}

// Output bit i is input bit table[i]; the output starts all zeros.
template <std::size_t Out, std::size_t In, typename Entry, std::size_t Entries>
std::array<std::uint8_t, Out> Permute(const std::array<std::uint8_t, In>& input,
                                      const Entry (&table)[Entries]) {
    static_assert(Entries == Out * 8, "a table sets every output bit");
    // Starts at zero because the loop only sets bits and never clears them.
    std::array<std::uint8_t, Out> output{};
    for (unsigned i = 0; i < Entries; ++i) {
        if (GetBit(input, table[i])) SetBit(output, i);
    }
    return output;
}

// A key half's 28 bits sit behind the 4 unused top bits of its first byte.
constexpr unsigned KeyHalfOffset = 4;
constexpr unsigned KeyHalfBits = 28;

// Copies 28 bits of cd, starting at bit first, into bits 4 to 31 of a zeroed half. A first of 0
// gives C, and a first of 28 gives D.
KeyHalf TakeKeyHalf(const KeyBits& cd, unsigned first) {
    KeyHalf half{};
    for (unsigned i = 0; i < KeyHalfBits; ++i) {
        if (GetBit(cd, first + i)) SetBit(half, KeyHalfOffset + i);
    }
    return half;
}

// The inverse of TakeKeyHalf: C fills bits 0 to 27 and D fills bits 28 to 55.
KeyBits JoinKeyHalves(const KeyHalf& c, const KeyHalf& d) {
    KeyBits cd{};
    for (unsigned i = 0; i < KeyHalfBits; ++i) {
        if (GetBit(c, KeyHalfOffset + i)) SetBit(cd, i);
        if (GetBit(d, KeyHalfOffset + i)) SetBit(cd, KeyHalfBits + i);
    }
    return cd;
}

// Bits first .. first + 5 of a 48-bit string, the first one most significant.
std::uint8_t SixBitGroup(const Subkey& bits, unsigned first) {
    std::uint8_t group = 0;
    for (unsigned i = 0; i < 6; ++i) {
        // Shifts left before adding each bit, so bit first ends up as the value's 32 place.
        group = static_cast<std::uint8_t>((group << 1) | (GetBit(bits, first + i) ? 1 : 0));
    }
    return group;
}

// Works byte by byte across both halves and overwrites target.
void XorInto(Half& target, const Half& other) {
    for (std::size_t i = 0; i < target.size(); ++i) target[i] ^= other[i];
}

}  // namespace

void InitialPermutation(Block& block) { block = Permute<8>(block, IP); }

void FinalPermutation(Block& block) { block = Permute<8>(block, IPInverse); }

Subkey ExpandRightHalf(Half half) { return Permute<6>(half, E); }

void StraightPermutation(Half& half) { half = Permute<4>(half, P); }

// The outer two bits (32 and 1) choose the row, and the middle four choose the column. For
// example, group 37 (100101) gives row 3 and column 2, which is entry 50.
std::uint8_t SBoxLookup(int box, std::uint8_t group) {
    assert(box >= 0 && box < 8);
    const unsigned row = ((group >> 4) & 0x2u) | (group & 0x1u);
    const unsigned column = (group >> 1) & 0xFu;
    return S[box][row * 16 + column];
}

KeyBits PermutedChoice1(Key key) { return Permute<7>(key, PC1); }

Subkey PermutedChoice2(KeyBits cd) { return Permute<6>(cd, PC2); }

// Packs the four bytes into one 32-bit word and rotates within the low 28 bits. Bit 27 wraps to
// bit 0, and the mask clears the bit pushed into position 28. For example, 0x08000001 rotated by 1
// becomes 0x00000003.
void RotateKeyHalf(KeyHalf& half, int count) {
    std::uint32_t bits = (std::uint32_t{half[0]} << 24) | (std::uint32_t{half[1]} << 16) |
                         (std::uint32_t{half[2]} << 8) | half[3];
    for (int i = 0; i < count; ++i) {
        bits = ((bits << 1) | (bits >> (KeyHalfBits - 1))) & 0x0FFFFFFFu;
    }
    half = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// Expands R to 48 bits, XORs in the subkey and splits the result into eight 6-bit groups, one for
// each box. The eight 4-bit box outputs are packed two to a byte before P is applied.
Half FeistelFunction(Half r, Subkey k) {
    Subkey mixed = ExpandRightHalf(r);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] ^= k[i];
    Half joined{};
    for (unsigned box = 0; box < 8; ++box) {
        const std::uint8_t value = SBoxLookup(static_cast<int>(box), SixBitGroup(mixed, box * 6));
        // An even box fills its byte's high nibble and the odd box after it fills the low nibble,
        // so S1's output leads.
        joined[box / 2] |= static_cast<std::uint8_t>(box % 2 == 0 ? value << 4 : value);
    }
    StraightPermutation(joined);
    return joined;
}

// The rotations add up because c and d carry over from round to round. The sixteen shifts total
// 28, so the halves end where they began.
void BuildSubkeys(const Key& key) {
    const KeyBits cd = PermutedChoice1(key);
    KeyHalf c = TakeKeyHalf(cd, 0);
    KeyHalf d = TakeKeyHalf(cd, KeyHalfBits);
    for (std::size_t round = 0; round < subkeys.size(); ++round) {
        RotateKeyHalf(c, Shifts[round]);
        RotateKeyHalf(d, Shifts[round]);
        subkeys[round] = PermutedChoice2(JoinKeyHalves(c, d));
    }
}

const SubkeyTable& Subkeys() { return subkeys; }

// Both directions run the same rounds; deciphering only reads the subkeys from K16 down to K1.
// Working on a local copy lets input and output be the same buffer. A direction other than 0 or 1
// applies only IP and its inverse, which gives back the input.
void CryptBlock(std::uint8_t direction, const Block& input, Block& output) {
    Block block = input;
    InitialPermutation(block);
    if (direction == Encipher || direction == Decipher) {
        Half left{block[0], block[1], block[2], block[3]};
        Half right{block[4], block[5], block[6], block[7]};
        for (std::size_t round = 0; round < subkeys.size(); ++round) {
            const Subkey& k = subkeys[direction == Encipher ? round : subkeys.size() - 1 - round];
            Half next = FeistelFunction(right, k);
            // The new right half is L XOR f(R, K), and the old right half becomes the new left.
            XorInto(next, left);
            left = right;
            right = next;
        }
        // The last round's halves go out exchanged: R16 first, then L16.
        block = {right[0], right[1], right[2], right[3], left[0], left[1], left[2], left[3]};
    }
    FinalPermutation(block);
    output = block;
}

}  // namespace mv::DesCipher
