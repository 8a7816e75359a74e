/*
 * Loads the signing key of the station, or of its training role, from a key file, or on first
 * start makes a key and writes it there. The file is fixed text giving the role, the public half
 * and the secret. It is accepted only in exactly the form KeyText writes, and only with a public
 * half that matches the secret. The result holds either a problem text to show or the key with its
 * fingerprint, with created set when the key is new.
 */
#include "provenance/StationKey.h"

#include <system_error>

#include "base/OwnerOnly.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"

namespace {

// A station key file is 234 bytes (33-byte head, 64, 8, 128, 1) and a training one 235, so this
// cap is far above either.
constexpr size_t kKeyFileLimit = 4096;

// The secret goes into the text as plain hex; the caller keeps the file owner-only.
std::string KeyText(const SigningKeyPair& pair, bool training) {
    return std::string("[StationKey]\nRole=") + (training ? "training" : "station") +
           "\nPublic=" + pair.publicKey + "\nSecret=" + SecretHex(pair) + "\n";
}

// The key a file's text holds, exactly in the form KeyText writes.
std::optional<SigningKeyPair> ParseKey(const std::string& text, bool training) {
    // The Role in the head must match the kind of key asked for, so a training key file is refused
    // where the station key is expected, and the reverse.
    const std::string head =
        std::string("[StationKey]\nRole=") + (training ? "training" : "station") + "\nPublic=";
    constexpr size_t kPublic = 64;
    constexpr size_t kSecret = 128;
    if (text.size() != head.size() + kPublic + 8 + kSecret + 1 ||
        text.compare(0, head.size(), head) != 0 ||
        text.compare(head.size() + kPublic, 8, "\nSecret=") != 0 || text.back() != '\n') {
        return std::nullopt;
    }
    std::optional<SigningKeyPair> pair =
        SigningKeyPairFromSecret(std::string_view(text).substr(head.size() + kPublic + 8, kSecret));
    // The Public line must equal the public half taken from the secret.
    if (!pair || pair->publicKey != std::string_view(text).substr(head.size(), kPublic)) {
        return std::nullopt;
    }
    return pair;
}

}  // namespace

std::string StationKey::Signer() const {
    // A training key signs under kTrainingSignerPrefix followed by its fingerprint, so it cannot
    // pass for a station's signer.
    return training ? std::string(kTrainingSignerPrefix) + fingerprint : fingerprint;
}

std::filesystem::path StationKeyPath(const std::filesystem::path& folder, bool training) {
    return folder / (training ? "training.key" : "station.key");
}

StationKeyResult LoadOrCreateStationKey(const std::filesystem::path& file, bool training) {
    StationKeyResult result;
    std::error_code error;
    // symlink_status describes the path itself, not the target of a link.
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    const bool exists = std::filesystem::exists(status);
    // A missing file comes with an error too (ENOENT), and is no failure: the first start.
    if (error && status.type() != std::filesystem::file_type::not_found) {
        result.problem = "工位密钥无法读取：" + Utf8FromPath(file) + "（" + error.message() + "）";
        return result;
    }
    std::optional<SigningKeyPair> pair;
    if (exists) {
        const WholeFileResult read = ReadWholeFile(file, kKeyFileLimit);
        if (!read.ok()) {
            result.problem = "工位密钥无法读取：" + Utf8FromPath(file) + FileProblemNote(read);
            return result;
        }
        // A damaged file is reported and left in place; no new key replaces it.
        pair = ParseKey(read.text, training);
        if (!pair) {
            result.problem = "工位密钥文件已损坏：" + Utf8FromPath(file);
            return result;
        }
    } else {
        pair = NewSigningKeyPair();
        if (!pair) {
            result.problem = "无法生成工位密钥";
            return result;
        }
        // An empty file kept to its owner first, so the secret never sits in a readable one.
        WholeFileResult saved = SaveWholeFile(file, {});
        // An empty string means success, for both KeepOwnerOnly and the second save.
        std::string kept = saved.ok() ? KeepOwnerOnly(file) : saved.reason;
        if (kept.empty()) {
            saved = SaveWholeFile(file, KeyText(*pair, training));
            kept = saved.ok() ? std::string() : saved.reason;
        }
        if (!kept.empty()) {
            // Removing the partly written file lets the next start create the key again, instead
            // of finding an empty file and reporting it damaged. The error overload keeps a failed
            // removal from throwing.
            std::filesystem::remove(file, error);
            result.problem = "工位密钥无法保存：" + Utf8FromPath(file) + "（" + kept + "）";
            return result;
        }
        result.created = true;
    }
    StationKey key;
    // The fingerprint is taken before the pair is moved out of the optional.
    key.fingerprint = KeyFingerprint(pair->publicKey);
    key.pair = std::move(*pair);
    key.training = training;
    result.key = std::move(key);
    return result;
}
