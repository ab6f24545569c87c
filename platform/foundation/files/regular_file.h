// Reading a whole file that must be an ordinary one. Settings and state
// files sit in folders other programs can write to; a FIFO or a device put
// in their place must neither block the reader nor feed it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class LinkPolicy { follow, refuse };

// The bytes of the regular file at a path of this machine; nothing when it
// is missing, unreadable, not a regular file or longer than `maxSize`.
// Opening never blocks.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& hostFile, std::size_t maxSize,
                                                         LinkPolicy links = LinkPolicy::follow);

}  // namespace platform
