#pragma once
// The cryptography of a release: an Ed25519 key pair whose public half is an
// installation setting, the detached signature over the update description,
// and the SHA-256 of every file the description lists. Keys, signatures and
// hashes travel as lower-case hex text.

#include <stdexcept>
#include <string>
#include <string_view>

namespace mv {

class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReleaseKeyPair {
    std::string publicKeyHex;  // 32 bytes
    std::string seedHex;       // 32 bytes; the secret: whoever holds it can sign releases
};

// A fresh key pair from the system's random source.
ReleaseKeyPair GenerateReleaseKeyPair();
// The pair belonging to a stored seed; throws SignatureError on a malformed seed.
ReleaseKeyPair ReleaseKeyPairFromSeed(std::string_view seedHex);

// The detached signature of `text` as hex (64 bytes).
std::string SignRelease(std::string_view seedHex, std::string_view text);

// True only when `signatureHex` is a valid signature of `text` under the key.
// A malformed key or signature is simply not valid.
bool VerifyRelease(std::string_view publicKeyHex, std::string_view text, std::string_view signatureHex);

// True when the text is a well-formed public key.
bool IsReleasePublicKey(std::string_view publicKeyHex);

// SHA-256 of a byte stream, fed piece by piece.
class Sha256 {
public:
    Sha256();
    void Add(const void* data, std::size_t size);
    std::string FinishHex();

private:
    alignas(16) unsigned char state_[256];
};

// SHA-256 of a whole file as hex; throws SignatureError when it cannot be read.
std::string Sha256OfFile(const std::string& path);

} // namespace mv
