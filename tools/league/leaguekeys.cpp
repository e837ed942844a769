/*
 * Makes and reads key files, and signs and verifies text, with hex as the outer form of keys and
 * signatures. The key file keeps only the seed, and MakeKeyFile and ReadKeyFile derive the same
 * pair from it. Trouble with a key file throws, while a malformed public key or signature gives
 * nullopt or false.
 */
#include "tools/league/leaguekeys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

void StartSodium() {
    // sodium_init gives 1 when it has run before, so calling this repeatedly does no harm.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a closing null: 32 bytes need 65 characters, and the last is
    // taken off again.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

bool FromHex(std::string_view text, unsigned char* bytes, std::size_t size) {
    std::size_t got = 0;
    // The length is checked first, and no characters are ignored, so a space or a colon among the
    // digits fails.
    return text.size() == size * 2 &&
           sodium_hex2bin(bytes, size, text.data(), text.size(), nullptr, &got, nullptr) == 0 && got == size;
}

std::runtime_error Failure(const std::string& path, const std::string& why) {
    return std::runtime_error(path + ": " + why);
}

}  // namespace

std::string MakeKeyFile(const std::string& path) {
    StartSodium();
    unsigned char seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    SecretKey key;
    PublicKey pub;
    crypto_sign_seed_keypair(pub.data(), key.bytes.data(), seed);
    std::string text = Hex(seed, sizeof seed) + "\n";
    sodium_memzero(seed, sizeof seed);
    // O_EXCL makes the check and the creation one step, and the mode applies from the start, so
    // the seed never lies in a file that others can read.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(path,
                      errno == EEXIST ? "there is a key file already; it is never overwritten" : std::strerror(errno));
    bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // Kept now, because the calls that follow may change errno.
    int error = errno;
    close(fd);
    sodium_memzero(text.data(), text.size());
    if (!whole) {
        // A partial file left behind would make the next attempt fail with EEXIST. O_EXCL has
        // shown that the file is this call's own.
        unlink(path.c_str());
        throw Failure(path, std::strerror(error));
    }
    return PublicKeyText(key);
}

SecretKey ReadKeyFile(const std::string& path) {
    StartSodium();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw Failure(path, std::strerror(errno));
    struct stat st;
    char text[128] = {};
    // The mode is read from the open descriptor, so it belongs to the same file as the text.
    ssize_t got = fstat(fd, &st) == 0 ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (got < 0) throw Failure(path, std::strerror(errno));
    if (st.st_mode & (S_IRWXG | S_IRWXO)) throw Failure(path, "others may read the secret key: chmod 600 it");
    std::string_view line(text, static_cast<std::size_t>(got));
    // The newline may be missing, but a carriage return would stay in the line and make it too
    // long.
    line = line.substr(0, line.find('\n'));
    unsigned char seed[crypto_sign_SEEDBYTES];
    if (!FromHex(line, seed, sizeof seed)) throw Failure(path, "not a key file of tbqleague keygen");
    SecretKey key;
    PublicKey pub;
    crypto_sign_seed_keypair(pub.data(), key.bytes.data(), seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(text, sizeof text);
    return key;
}

std::string PublicKeyText(const SecretKey& key) {
    PublicKey pub;
    crypto_sign_ed25519_sk_to_pk(pub.data(), key.bytes.data());
    return Hex(pub.data(), pub.size());
}

// Checks the form only: 64 hex digits pass, whether or not they are a key anyone holds.
std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    PublicKey key;
    if (!FromHex(text, key.data(), key.size())) return std::nullopt;
    return key;
}

std::string SignText(std::string_view text, const SecretKey& key) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         key.bytes.data());
    return Hex(signature, sizeof signature);
}

// The signature covers the exact bytes, so even a changed line ending makes this false.
bool VerifyText(std::string_view text, std::string_view signature, const PublicKey& key) {
    StartSodium();
    unsigned char bytes[crypto_sign_BYTES];
    return FromHex(signature, bytes, sizeof bytes) &&
           crypto_sign_verify_detached(bytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       key.data()) == 0;
}
