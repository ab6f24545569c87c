// Decodes arbitrary bytes as a typedstream. Whatever decodes and can be
// written back must decode again to an equal tree.
#include <cstdlib>

#include "platform/foundation/formats/typedstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = platform::decodeTypedStream(std::span(data, size));
    if (!decoded.ok()) {
        if (decoded.error.empty()) std::abort();  // a refusal must say why
        return 0;
    }
    const auto again = platform::encodeTypedStream(decoded.contents->root);
    if (again.empty()) return 0;  // generic objects are not written back
    const auto redecoded = platform::decodeTypedStream(again);
    if (!redecoded.ok() || !platform::deepEqual(redecoded.contents->root, decoded.contents->root)) std::abort();
    return 0;
}
