// Any bytes as a spooled record: either no record, or one whose text reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/RecordSpool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TestRecord record;
    if (!RecordFromSpoolText(text, record)) {
        return 0;
    }
    TestRecord again;
    if (!RecordFromSpoolText(SpoolText(record), again) || SpoolText(again) != SpoolText(record)) {
        std::abort();
    }
    return 0;
}
