#pragma once
// Passwords kept in the settings file: DES in electronic-codebook mode over
// the bytes of a text, padded with NUL bytes to whole 8-byte blocks, stored
// as upper-case hex (two digits a byte). Reading accepts either case.
//
// Texts are byte strings and may hold NUL bytes; only a trailing NUL cannot
// survive, since the padding is stripped the same way, so such a text is
// refused. A key text counts by its first 8 bytes, filled up with NULs.
//
// Every call rebuilds the shared DES key schedule, so these functions are
// not re-entrant: call them from one thread (the window thread) only.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mv {

// Raised before any work is done; what() is the text the user sees:
// "Error: the last char is NULL char." or "Error: not a Hex String".
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key every stored password is enciphered under: the environment
// variable MARVOLT_PASSWORD_KEY when set and not empty, else the key the
// program was built with (CMake cache variable MV_PASSWORD_KEY, "KWARB").
std::string PasswordKey();

// The stored form of a password: its ciphertext as upper-case hex.
// The empty text gives the empty hex text.
std::string EncryptToHex(const std::string& text, const std::string& key);
// Reads the stored form back. A trailing odd digit and the digits after the
// last whole block are dropped; a wrong key gives other bytes, not an error.
std::string DecryptFromHex(const std::string& hex, const std::string& key);

// The byte layer below the hex form.
std::string EncryptString(const std::string& data, const std::string& key);
// Whole blocks only; trailing NUL bytes of the result are removed.
std::string DecryptString(const std::string& cipherText, const std::string& key);

// Value of a text of hex digits of either case (the empty text is 0); beyond
// 8 digits only the low 32 bits remain.
std::uint32_t HexToInt(std::string_view digits);

}  // namespace mv
