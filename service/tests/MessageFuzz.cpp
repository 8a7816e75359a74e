// Any bytes as a message: refused with a reason and the message left as it was, or read as a
// message whose own JSON reads back as the same message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/protocol/Messages.h"

namespace {

void Require(bool holds, const char* rule) {
    if (!holds) {
        std::fprintf(stderr, "fuzz: %s\n", rule);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Message untouched = LogLine{"untouched"};
    Message message = untouched;
    std::string error;
    if (!ParseMessage(text, message, error)) {
        Require(!error.empty(), "a refusal without a reason");
        Require(message == untouched, "a refused message changed what it was read into");
        return 0;
    }
    Message again;
    Require(ParseMessage(MessageJson(message), again, error), "a message's JSON is refused");
    Require(again == message, "a message's JSON reads back as another message");
    return 0;
}
