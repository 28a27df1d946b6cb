#pragma once
// The Data Encryption Standard (FIPS 46) on single 8-byte blocks: the key
// schedule and the enciphering and deciphering of one block, bit for bit as
// the standard, so any correct DES gives the same bytes.
//
// Bit order everywhere (block, key, halves, subkeys, S-box input): bit n is
// the bit with mask 0x80 >> (n % 8) in byte n / 8, i.e. the standard's bit
// n + 1. The least significant bit of each key byte is a parity bit: it is
// never selected and never checked.
//
// The key schedule lives in one table for the whole program (Subkeys), which
// BuildSubkeys writes and CryptBlock reads, so a schedule and the blocks that
// use it must not interleave with another caller's: one thread only.

#include <array>
#include <cstdint>

namespace mv::DesCipher {

using Block = std::array<std::uint8_t, 8>;
using Key = std::array<std::uint8_t, 8>;
using Half = std::array<std::uint8_t, 4>;     // 32-bit half of a block
using Subkey = std::array<std::uint8_t, 6>;   // 48 bits
using KeyBits = std::array<std::uint8_t, 7>;  // 56 bits after PC-1: C then D
// 28 bits of C or D: the top 4 in the low nibble of byte 0 (its high nibble
// stays 0), the other 24 in bytes 1 to 3.
using KeyHalf = std::array<std::uint8_t, 4>;
using SubkeyTable = std::array<Subkey, 16>;  // K1 to K16

enum Direction : std::uint8_t { Encipher = 0, Decipher = 1 };

// Computes K1 to K16 of the key into the shared table.
void BuildSubkeys(const Key& key);
// The schedule of the last key given to BuildSubkeys (zeros before the first).
const SubkeyTable& Subkeys();

// Direction 0 enciphers, 1 deciphers under the current Subkeys; any other
// value runs no rounds, so the block comes out unchanged. The input is copied
// first, so input and output may be the same buffer.
void CryptBlock(std::uint8_t direction, const Block& input, Block& output);

// The steps of the two above.
void InitialPermutation(Block& block);  // IP, in place
void FinalPermutation(Block& block);    // IP^-1, in place
Subkey ExpandRightHalf(Half half);      // E
void StraightPermutation(Half& half);   // P, in place
// Box 0 to 7 (S1 to S8); group holds 6 bits in its low bits. Value 0 to 15.
std::uint8_t SBoxLookup(int box, std::uint8_t group);
KeyBits PermutedChoice1(Key key);         // PC-1
Subkey PermutedChoice2(KeyBits cd);       // PC-2
void RotateKeyHalf(KeyHalf& half, int count);  // left, by count single bits
Half FeistelFunction(Half r, Subkey k);   // f(R, K)

}  // namespace mv::DesCipher
