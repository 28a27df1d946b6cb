/*
 * Signs releases, verifies signatures and hashes files with libsodium. The stored secret is a
 * 32-byte seed in hex, and KeysFromSeed derives the Ed25519 pair from it each time one is needed.
 * The Keys holder wipes the secret half when it goes out of scope. Hex is read only at its exact
 * length, so a malformed key or signature fails before any cryptography runs. Sha256 keeps
 * libsodium's hashing state in its own fixed buffer, and Sha256OfFile feeds it in 64 KiB reads.
 */
#include "platform/update/release_signature.h"

#include <cstdio>
#include <memory>
#include <sodium.h>
#include <vector>

namespace mv {

namespace {

void InitSodium() {
    // sodium_init is safe to call from several threads and more than once.
    if (sodium_init() < 0) throw SignatureError("The cryptography library could not be initialised");
}

// sodium_bin2hex ends with a zero byte, hence the extra character that pop_back removes: 32 bytes
// give 65 characters, then 64.
std::string ToHex(const unsigned char* data, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

// Exactly `size` bytes of hex, nothing before or after.
bool FromHex(std::string_view hex, unsigned char* out, std::size_t size) {
    // The call must succeed, fill all `size` bytes and stop exactly at the end of the text, so a
    // stray character anywhere fails.
    if (hex.size() != size * 2) return false;
    std::size_t written = 0;
    const char* end = nullptr;
    return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &written, &end) == 0 &&
           written == size && end == hex.data() + hex.size();
}

// The destructor wipes the secret half on every way out of the scope, throws included.
struct Keys {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    ~Keys() { sodium_memzero(secretKey, sizeof secretKey); }
};

void KeysFromSeed(std::string_view seedHex, Keys& keys) {
    InitSodium();
    unsigned char seed[crypto_sign_SEEDBYTES];
    if (!FromHex(seedHex, seed, sizeof seed))
        throw SignatureError("The signing key is not " + std::to_string(sizeof seed * 2) + " hex digits");
    crypto_sign_seed_keypair(keys.publicKey, keys.secretKey, seed);
    // The seed copy on the stack is wiped once the pair exists.
    sodium_memzero(seed, sizeof seed);
}

} // namespace

ReleaseKeyPair GenerateReleaseKeyPair() {
    InitSodium();
    unsigned char seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    // The fresh seed goes through ReleaseKeyPairFromSeed as hex, so a generated pair is derived
    // the same way as a stored one.
    ReleaseKeyPair pair = ReleaseKeyPairFromSeed(ToHex(seed, sizeof seed));
    sodium_memzero(seed, sizeof seed);
    return pair;
}

ReleaseKeyPair ReleaseKeyPairFromSeed(std::string_view seedHex) {
    Keys keys;
    KeysFromSeed(seedHex, keys);
    // The seed text is returned as given; having passed FromHex, it has exactly 64 hex digits.
    return {ToHex(keys.publicKey, sizeof keys.publicKey), std::string(seedHex)};
}

std::string SignRelease(std::string_view seedHex, std::string_view text) {
    Keys keys;
    KeysFromSeed(seedHex, keys);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), keys.secretKey);
    return ToHex(signature, sizeof signature);
}

// Checks only the form: any 64 hex digits count.
bool IsReleasePublicKey(std::string_view publicKeyHex) {
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    return FromHex(publicKeyHex, key, sizeof key);
}

bool VerifyRelease(std::string_view publicKeyHex, std::string_view text, std::string_view signatureHex) {
    InitSodium();
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    // A malformed key or signature returns false without any verification.
    if (!FromHex(publicKeyHex, key, sizeof key) || !FromHex(signatureHex, signature, sizeof signature))
        return false;
    return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), key) == 0;
}

// state_ is 256 bytes, so the casts below stay inside the buffer.
static_assert(sizeof(crypto_hash_sha256_state) <= 256);

Sha256::Sha256() {
    InitSodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::Add(const void* data, std::size_t size) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

std::string Sha256::FinishHex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest);
    // The 32-byte digest becomes 64 hex digits.
    return ToHex(digest, sizeof digest);
}

std::string Sha256OfFile(const std::string& path) {
    // fclose runs on every way out, the throws included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw SignatureError("Cannot read " + path);
    Sha256 hash;
    std::vector<unsigned char> buffer(64 * 1024);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) hash.Add(buffer.data(), n);
    // fread returns 0 both at the end and on a read error. ferror tells the two apart, so a
    // failure midway never yields the hash of a shortened file.
    if (std::ferror(file.get())) throw SignatureError("Cannot read " + path);
    return hash.FinishHex();
}

} // namespace mv
