#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 of a byte string, for telling configuration and sample files apart by content.
class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    // The digest of everything given so far; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of a file's bytes as 64 lower-case hex digits; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// A file's content as the audit names it: "SHA-256 <hex>", or "SHA-256 无法读取".
std::string FileDigestText(const std::string& path);

// What a file about to be written over held, as the audit names it: "原 SHA-256 <hex>",
// "原 SHA-256 无法读取", or "原无此文件".
std::string FileBeforeText(const std::string& path);
