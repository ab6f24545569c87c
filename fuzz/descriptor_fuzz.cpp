// Decodes arbitrary bytes as an encoded descriptor. The wire form has one
// encoding per descriptor, so whatever decodes must encode back to exactly
// the input.
#include <cstdlib>
#include <cstring>

#include "platform/foundation/events/apple_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = platform::decodeDescriptor(data, size);
    if (!decoded) return 0;
    const auto again = platform::encodeDescriptor(*decoded);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    return 0;
}
