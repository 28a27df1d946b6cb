#include "cipher/password_cipher.h"

#include "cipher/des_cipher.h"

#include <algorithm>
#include <cstddef>

namespace mv {
namespace {

constexpr std::size_t BlockSize = 8;

// A key text counts by its first 8 bytes; a shorter one is filled with NULs.
DesCipher::Key KeyBytes(const std::string& key) {
    DesCipher::Key bytes{};
    std::copy_n(key.begin(), std::min(key.size(), bytes.size()), bytes.begin());
    return bytes;
}

// Runs every whole block of data through the cipher under the given key; a
// shorter rest at the end is dropped. The schedule is built even when there
// is no block, so the shared table always holds the last key given.
std::string CryptBlocks(std::uint8_t direction, const std::string& data, const std::string& key) {
    DesCipher::BuildSubkeys(KeyBytes(key));
    std::string result;
    result.reserve(data.size() - data.size() % BlockSize);
    DesCipher::Block block;
    for (std::size_t at = 0; at + BlockSize <= data.size(); at += BlockSize) {
        std::transform(data.begin() + at, data.begin() + at + BlockSize, block.begin(),
                       [](char c) { return static_cast<std::uint8_t>(c); });
        DesCipher::CryptBlock(direction, block, block);
        result.append(block.begin(), block.end());
    }
    return result;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string EncryptString(const std::string& data, const std::string& key) {
    // The padding is NUL bytes and deciphering strips every trailing NUL, so
    // a text ending in one would not come back as it went in.
    if (!data.empty() && data.back() == '\0') {
        throw CipherError("Error: the last char is NULL char.");
    }
    std::string padded = data;
    padded.append((BlockSize - data.size() % BlockSize) % BlockSize, '\0');
    return CryptBlocks(DesCipher::Encipher, padded, key);
}

std::string DecryptString(const std::string& cipherText, const std::string& key) {
    std::string plain = CryptBlocks(DesCipher::Decipher, cipherText, key);
    plain.erase(plain.find_last_not_of('\0') + 1);
    return plain;
}

std::string EncryptToHex(const std::string& text, const std::string& key) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const std::string cipherText = EncryptString(text, key);
    std::string hex;
    hex.reserve(cipherText.size() * 2);
    for (const char c : cipherText) {
        const auto byte = static_cast<std::uint8_t>(c);
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0x0F];
    }
    return hex;
}

std::uint32_t HexToInt(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) throw CipherError("Error: not a Hex String");
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string DecryptFromHex(const std::string& hex, const std::string& key) {
    // Every pair is read before the key schedule is touched, so a bad digit
    // anywhere (also behind the last whole block) fails without side effects.
    std::string cipherText;
    cipherText.reserve(hex.size() / 2);
    for (std::size_t at = 0; at + 2 <= hex.size(); at += 2) {
        cipherText += static_cast<char>(HexToInt(std::string_view(hex).substr(at, 2)));
    }
    return DecryptString(cipherText, key);
}

}  // namespace mv
