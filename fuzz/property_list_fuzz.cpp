// Reads arbitrary bytes as a property list (XML, binary, old text form) and
// as a .strings table; whatever reads is written as XML again.
#include "platform/foundation/formats/property_list.h"
#include "platform/foundation/formats/strings_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    if (const platform::ObjectPtr o = platform::propertyListFromData(bytes)) (void)platform::dataFromPropertyList(o);
    (void)platform::stringsTableFromData(bytes);
    return 0;
}
