#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An Ed25519 key pair: the public half as 64 hex digits, the secret as libsodium keeps it
// (seed and public key, 64 bytes), wiped when destroyed.
struct SigningKeyPair {
    std::string publicKey;
    std::array<uint8_t, 64> secret{};

    SigningKeyPair() = default;
    SigningKeyPair(const SigningKeyPair&) = default;
    SigningKeyPair& operator=(const SigningKeyPair&) = default;
    ~SigningKeyPair();
};

// Whether the signing library started (once, any thread).
bool SigningReady();
// bytes as lower-case hex digits; exactly size bytes from lower-case hex digits, or false.
std::string HexOf(const uint8_t* bytes, size_t size);
bool BytesFromHex(std::string_view hex, uint8_t* bytes, size_t size);

// A fresh key pair; nullopt when the library cannot start.
std::optional<SigningKeyPair> NewSigningKeyPair();
// The pair whose secret is secretHex (128 hex digits), its public half taken from it;
// nullopt when it is not one.
std::optional<SigningKeyPair> SigningKeyPairFromSecret(std::string_view secretHex);
// The secret as 128 hex digits, for the key's file.
std::string SecretHex(const SigningKeyPair& pair);

// Ed25519 signature of text as 128 hex digits.
std::string SignWith(const SigningKeyPair& pair, std::string_view text);
// True when signature (128 hex digits) is publicKey's (64 hex digits) over text.
bool SignatureValid(std::string_view publicKey, std::string_view text, std::string_view signature);

// A public key's fingerprint: the first 32 hex digits of the SHA-256 of its 32 bytes; empty
// when publicKey is not 64 hex digits.
std::string KeyFingerprint(std::string_view publicKey);
