#pragma once

#include <string>
#include <string_view>

// An engineer as the trust anchor holds one: what the keys make and check.

// Argon2id parameters the station writes and accepts, nothing else: a record that asks for
// other costs is refused rather than run.
struct EngineerKdf {
    static constexpr std::string_view kText = "argon2id13:3:268435456";
};

struct EngineerRecord {
    std::string name;          // IsEngineerName
    std::string kdf;           // EngineerKdf::kText
    std::string salt;          // 32 lower-case hex digits
    std::string publicKey;     // Ed25519, 64 hex digits
    std::string nonce;         // 48 hex digits
    std::string sealedSecret;  // the Ed25519 secret key sealed under the password, 160 hex digits

    friend bool operator==(const EngineerRecord&, const EngineerRecord&) = default;
};
