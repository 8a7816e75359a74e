/*
 * Makes, reseals and unseals engineers' Ed25519 keys through libsodium, and signs with them. A
 * secret key is sealed with crypto_secretbox under a key that Argon2id derives from the password
 * and a random salt. SealedRecord does this for both MakeEngineerRecord and ResealEngineerRecord,
 * and UnsealEngineerSecret reverses it, with the authentication tag rejecting a wrong password.
 * Those three first require SigningReady, and each wipes its derived keys and raw secret copies
 * once they are done with them.
 */
#include <sodium.h>

#include "provenance/Signing.h"
#include "roles/EngineerKeys.h"

namespace {

bool DeriveSealingKey(const std::string& password, const uint8_t* salt,
                      uint8_t (&key)[crypto_secretbox_KEYBYTES]) {
    // The record's salt is 32 hex digits, the 16 bytes crypto_pwhash takes.
    static_assert(crypto_pwhash_SALTBYTES == 16);
    // These limits set the derivation's cost; changing them derives different keys, so records
    // already written would no longer open.
    return crypto_pwhash(key, sizeof key, password.data(), password.size(), salt,
                         crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// name's record with secret (and its public half) sealed under a key derived from password,
// a fresh salt and nonce; nullopt when the derivation fails.
std::optional<EngineerRecord> SealedRecord(const std::string& name, const uint8_t* secret,
                                           const std::string& password) {
    uint8_t salt[crypto_pwhash_SALTBYTES];
    uint8_t nonce[crypto_secretbox_NONCEBYTES];
    // Room for the 64-byte secret plus crypto_secretbox's 16-byte tag: 80 bytes, written as 160
    // hex digits.
    uint8_t sealed[crypto_sign_SECRETKEYBYTES + crypto_secretbox_MACBYTES];
    uint8_t key[crypto_secretbox_KEYBYTES];
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    // A fresh salt and nonce on every sealing, so resealing the same key under the same password
    // still gives a new record.
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    // The public half is computed from the secret itself, so the record's publicKey matches what
    // it seals.
    crypto_sign_ed25519_sk_to_pk(publicKey, secret);
    const bool derived = DeriveSealingKey(password, salt, key);
    if (derived) {
        crypto_secretbox_easy(sealed, secret, crypto_sign_SECRETKEYBYTES, nonce, key);
    }
    // The derived key is wiped whether or not derivation succeeded, before either return.
    sodium_memzero(key, sizeof key);
    if (!derived) {
        return std::nullopt;
    }
    EngineerRecord record;
    record.name = name;
    record.kdf = std::string(EngineerKdf::kText);
    record.salt = HexOf(salt, sizeof salt);
    record.publicKey = HexOf(publicKey, sizeof publicKey);
    record.nonce = HexOf(nonce, sizeof nonce);
    record.sealedSecret = HexOf(sealed, sizeof sealed);
    return record;
}

}  // namespace

EngineerSecret::~EngineerSecret() {
    sodium_memzero(key_.data(), key_.size());
}

std::optional<EngineerRecord> MakeEngineerRecord(const std::string& name,
                                                 const std::string& password) {
    if (!SigningReady()) {
        return std::nullopt;
    }
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    uint8_t secret[crypto_sign_SECRETKEYBYTES];
    // The stack copy of the secret is wiped once SealedRecord has sealed it, whatever the outcome.
    crypto_sign_keypair(publicKey, secret);
    std::optional<EngineerRecord> record = SealedRecord(name, secret, password);
    sodium_memzero(secret, sizeof secret);
    return record;
}

std::optional<EngineerRecord> ResealEngineerRecord(const EngineerRecord& record,
                                                   const EngineerSecret& secret,
                                                   const std::string& newPassword) {
    // Matching public halves shows that secret belongs to this record before it is sealed under
    // the new password.
    if (!SigningReady() || PublicKeyOf(secret) != record.publicKey) {
        return std::nullopt;
    }
    return SealedRecord(record.name, secret.Key().data(), newPassword);
}

std::optional<EngineerSecret> UnsealEngineerSecret(const EngineerRecord& record,
                                                   const std::string& password) {
    uint8_t salt[crypto_pwhash_SALTBYTES];
    uint8_t nonce[crypto_secretbox_NONCEBYTES];
    uint8_t sealed[crypto_sign_SECRETKEYBYTES + crypto_secretbox_MACBYTES];
    // A foreign kdf or any field that fails to decode is refused here, before the costly
    // derivation.
    if (!SigningReady() || record.kdf != EngineerKdf::kText ||
        !BytesFromHex(record.salt, salt, sizeof salt) ||
        !BytesFromHex(record.nonce, nonce, sizeof nonce) ||
        !BytesFromHex(record.sealedSecret, sealed, sizeof sealed)) {
        return std::nullopt;
    }
    uint8_t key[crypto_secretbox_KEYBYTES];
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    // A wrong password derives a different key, and the tag check fails; an altered nonce or
    // sealed text fails the same way.
    const bool opened =
        DeriveSealingKey(password, salt, key) &&
        crypto_secretbox_open_easy(secret.data(), sealed, sizeof sealed, nonce, key) == 0;
    sodium_memzero(key, sizeof key);
    if (!opened) {
        return std::nullopt;
    }
    EngineerSecret result(secret);
    // The local copy is wiped; result keeps its own, which EngineerSecret's destructor wipes.
    sodium_memzero(secret.data(), secret.size());
    return result;
}

std::string PublicKeyOf(const EngineerSecret& secret) {
    uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, secret.Key().data());
    return HexOf(publicKey, sizeof publicKey);
}

std::string SignText(const EngineerSecret& secret, std::string_view text) {
    uint8_t signature[crypto_sign_BYTES];
    // Detached signature over the raw bytes of text: 64 bytes, so 128 hex digits.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                         text.size(), secret.Key().data());
    return HexOf(signature, sizeof signature);
}

bool VerifySignedText(const std::string& publicKey, std::string_view text,
                      const std::string& signature) {
    return SignatureValid(publicKey, text, signature);
}
