// Base64 (standard alphabet, with padding) for the data values of XML
// property lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace platform
