// The league's signatures: Ed25519 through libsodium. A board's key file
// holds the 32-byte seed its key pair comes from, as hex on one line; the
// public key that the coordinator lists is 64 hex digits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct SecretKey {
    std::array<unsigned char, 64> bytes{};  // libsodium's form: the seed, then the public key
};
using PublicKey = std::array<unsigned char, 32>;

// Makes a key file (mode 0600) at path, never over an existing file, and
// returns the public key's text. Throws std::runtime_error with the reason.
std::string MakeKeyFile(const std::string& path);
// Throws std::runtime_error for a file that cannot be read or is no key,
// and for one that others may read.
SecretKey ReadKeyFile(const std::string& path);
std::string PublicKeyText(const SecretKey& key);
std::optional<PublicKey> ParsePublicKey(std::string_view text);

// The detached signature of the text, as 128 hex digits.
std::string SignText(std::string_view text, const SecretKey& key);
bool VerifyText(std::string_view text, std::string_view signature, const PublicKey& key);
