// Any three texts as the samples of an average: either the average is refused with a message,
// nothing is written and every node stays 0, or each averaged node lies between the values
// the three samples give it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "samples/SampleFiles.h"

namespace {

// 4 X by 3 Y channels, X2 not displayed, a visible area and one key node.
TestConfig SmallConfig() {
    TestConfig config;
    config.x_channel_valid = 4;
    config.y_channel_valid = 3;
    config.display_area_x = {1, 1, 0, 1};
    config.display_area_y = {1, 1, 1};
    config.test_va_area_x = {1, 1, 1, 0};
    config.test_va_area_y = {1, 1, 0};
    config.test_key_area_x[3] = 1;
    config.test_key_area_y[2] = 1;
    config.test_key_number_x = config.test_key_number_y = 1;
    return config;
}

struct Scratch {
    Scratch() {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() /
                 ("panelix-average-fuzz-" + std::to_string(random()));
        std::filesystem::create_directories(folder / "out");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

std::tm FixedTime() {
    std::tm time{};
    time.tm_year = 124;
    time.tm_mday = 1;
    return time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TestConfig kConfig = SmallConfig();
    static const Scratch kScratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Three samples, split where the text has its first two form feeds.
    std::vector<std::string> paths;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? std::min(text.find('\f', at), text.size()) : text.size();
        const std::filesystem::path file = kScratch.folder / ("s" + std::to_string(i) + ".ini");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(at, end - at);
        paths.push_back(file.string());
        at = std::min(end + 1, text.size());
    }
    const std::filesystem::path out = kScratch.folder / "out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);

    SampleMatrix average;
    SampleRecord record;
    const SampleFileResult result =
        AverageSampleFiles({kScratch.folder, out}, kConfig, paths, average, record, FixedTime);
    Require(result.ok == result.message.empty(), "a result without a message or the reverse");
    if (!result.ok) {
        Require(average == SampleMatrix{}, "a refused average left values");
        Require(std::filesystem::is_empty(out), "a refused average wrote a file");
        return 0;
    }
    // Limits of no deviation are the sample's own values.
    std::vector<SampleMatrix> values(3);
    for (size_t i = 0; i < 3; ++i) {
        SampleMatrix high;
        Require(DeriveSampleLimits(paths[i], kConfig, {0, 0, 0, 0, 0}, values[i], high).ok,
                "a sample of an accepted average is refused on its own");
    }
    for (size_t x = 0; x < kSampleXChannels; ++x) {
        for (size_t y = 0; y < kSampleYChannels; ++y) {
            const int32_t low = std::min({values[0][x][y], values[1][x][y], values[2][x][y]});
            const int32_t high = std::max({values[0][x][y], values[1][x][y], values[2][x][y]});
            Require(average[x][y] >= low && average[x][y] <= high,
                    "an averaged node lies outside its samples' values");
        }
    }
    SampleMatrix reread;
    SampleMatrix unused;
    Require(DeriveSampleLimits(record.path, kConfig, {0, 0, 0, 0, 0}, reread, unused).ok &&
                reread == average,
            "the written average does not read back");
    return 0;
}
