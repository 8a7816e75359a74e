#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "roles/EngineerRecord.h"

// An engineer's signing key, unsealed by the password at sign-in and held only while the
// engineer is signed in; wiped when destroyed.
class EngineerSecret {
public:
    EngineerSecret() = default;
    explicit EngineerSecret(const std::array<uint8_t, 64>& key) : key_(key) {}
    ~EngineerSecret();
    EngineerSecret(const EngineerSecret&) = default;
    EngineerSecret& operator=(const EngineerSecret&) = default;

    const std::array<uint8_t, 64>& Key() const { return key_; }

private:
    std::array<uint8_t, 64> key_{};
};

// A new engineer: a fresh salt and Ed25519 key pair, the secret half sealed under a key that
// Argon2id (EngineerKdf) derives from password. nullopt when the library cannot start or
// runs out of memory. About a second, most of it the derivation; any thread.
std::optional<EngineerRecord> MakeEngineerRecord(const std::string& name,
                                                 const std::string& password);

// record with the same key pair sealed again under newPassword, a fresh salt and nonce: what
// the engineer signed stays valid. secret must be record's (UnsealEngineerSecret with the
// current password); nullopt when it is not, or when the library cannot start or runs out of
// memory. About a second; any thread.
std::optional<EngineerRecord> ResealEngineerRecord(const EngineerRecord& record,
                                                   const EngineerSecret& secret,
                                                   const std::string& newPassword);

// The sign-in: the secret key when password unseals it (which proves the password), nullopt
// for a wrong password or a record this station did not write. One Argon2id derivation, so
// never on the UI thread.
std::optional<EngineerSecret> UnsealEngineerSecret(const EngineerRecord& record,
                                                   const std::string& password);

// The public half of secret, as 64 hex digits.
std::string PublicKeyOf(const EngineerSecret& secret);

// Ed25519 signature of text, as 128 hex digits.
std::string SignText(const EngineerSecret& secret, std::string_view text);

// True when signature (128 hex digits) is publicKey's (64 hex digits) over text.
bool VerifySignedText(const std::string& publicKey, std::string_view text,
                      const std::string& signature);
