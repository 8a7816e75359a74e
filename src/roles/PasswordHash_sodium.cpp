/*
 * Hashes and checks passwords in libsodium's self-describing password-hash string format, starting
 * the library on first use. HashPassword gives no value when the library cannot start or hashing
 * fails. VerifyPassword refuses a stored string that could not fit the library's buffer with its
 * terminator.
 */
#include "roles/PasswordHash.h"

#include <sodium.h>

namespace {

bool SodiumReady() {
    // A function-local static, so sodium_init runs once per process and the language makes that
    // first call thread-safe.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<std::string> HashPassword(const std::string& password) {
    char hash[crypto_pwhash_STRBYTES];
    if (!SodiumReady() || crypto_pwhash_str(hash, password.data(), password.size(),
                                            crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                            crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
    // crypto_pwhash_str_verify reads a NUL-terminated string of at most STRBYTES.
    if (!SodiumReady() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
