/*
 * Wraps libsodium for hex conversion, Ed25519 key pairs, detached signatures and key fingerprints.
 * SigningReady runs the library's start-up once, and key generation, loading and verification
 * check it before going further. Secrets live in SigningKeyPair::secret as seed plus public key.
 * Temporary copies of secret material are wiped with sodium_memzero.
 */
#include <sodium.h>

#include "base/Format.h"
#include "base/Sha256.h"
#include "provenance/Signing.h"

bool SigningReady() {
    // A function-local static, so sodium_init runs once even with concurrent callers, and a
    // failure is kept and never retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string HexOf(const uint8_t* bytes, size_t size) {
    // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte, which is dropped
    // afterwards. For example, 32 bytes give a 65-byte buffer and 64 digits.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

bool BytesFromHex(std::string_view hex, uint8_t* bytes, size_t size) {
    size_t length = 0;
    // length == size confirms that hex2bin filled every byte.
    return IsLowerHex(hex, size * 2) &&
           sodium_hex2bin(bytes, size, hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
           length == size;
}

SigningKeyPair::~SigningKeyPair() {
    // Each copy of a pair wipes its own secret when it is destroyed.
    sodium_memzero(secret.data(), secret.size());
}

std::optional<SigningKeyPair> NewSigningKeyPair() {
    static_assert(crypto_sign_SECRETKEYBYTES == 64);
    if (!SigningReady()) {
        return std::nullopt;
    }
    SigningKeyPair pair;
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    // The 64-byte secret is written straight into the pair, so it never sits in a local buffer.
    crypto_sign_keypair(publicKey, pair.secret.data());
    pair.publicKey = HexOf(publicKey, sizeof publicKey);
    return pair;
}

std::optional<SigningKeyPair> SigningKeyPairFromSecret(std::string_view secretHex) {
    SigningKeyPair pair;
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    // sk_to_pk takes the public half stored in the secret's last 32 bytes; it does not derive it.
    if (!SigningReady() || !BytesFromHex(secretHex, pair.secret.data(), pair.secret.size()) ||
        crypto_sign_ed25519_sk_to_pk(publicKey, pair.secret.data()) != 0) {
        return std::nullopt;
    }
    // The seed must give the public half the secret carries, or the file was pieced together.
    uint8_t seed[crypto_sign_SEEDBYTES];
    uint8_t derivedPublic[crypto_sign_PUBLICKEYBYTES];
    uint8_t derivedSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_ed25519_sk_to_seed(seed, pair.secret.data());
    // Derives the pair again from the seed, to catch a secret whose two halves do not belong
    // together.
    crypto_sign_seed_keypair(derivedPublic, derivedSecret, seed);
    const bool whole = sodium_memcmp(derivedPublic, publicKey, sizeof publicKey) == 0;
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(derivedSecret, sizeof derivedSecret);
    if (!whole) {
        return std::nullopt;
    }
    pair.publicKey = HexOf(publicKey, sizeof publicKey);
    return pair;
}

std::string SecretHex(const SigningKeyPair& pair) {
    return HexOf(pair.secret.data(), pair.secret.size());
}

std::string SignWith(const SigningKeyPair& pair, std::string_view text) {
    uint8_t signature[crypto_sign_BYTES];
    // Does not call SigningReady itself.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                         text.size(), pair.secret.data());
    return HexOf(signature, sizeof signature);
}

bool SignatureValid(std::string_view publicKey, std::string_view text, std::string_view signature) {
    uint8_t key[crypto_sign_PUBLICKEYBYTES];
    uint8_t bytes[crypto_sign_BYTES];
    // A key or signature that is not well-formed hex gives false, the same as a bad signature.
    return SigningReady() && BytesFromHex(publicKey, key, sizeof key) &&
           BytesFromHex(signature, bytes, sizeof bytes) &&
           crypto_sign_verify_detached(bytes, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), key) == 0;
}

std::string KeyFingerprint(std::string_view publicKey) {
    uint8_t key[crypto_sign_PUBLICKEYBYTES];
    if (!BytesFromHex(publicKey, key, sizeof key)) {
        return {};
    }
    // 32 of the 64 hex digits, that is the first 16 bytes of the hash.
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(key), sizeof key))
        .substr(0, 32);
}
