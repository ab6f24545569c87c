/*
 * Checks the conversion between four-character codes and strings.
 */
#include "platform/foundation/core/os_types.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FourCC, RoundTripsFirstCharacterHighest) {
    EXPECT_EQ(fourCC("sevs"), 0x73657673u);
    EXPECT_EQ(fourCCString(fourCC("sevs")), "sevs");
    EXPECT_EQ(fourCCFromString("sevs"), fourCC("sevs"));
    // Bytes outside ASCII, and zero bytes, survive the round trip.
    EXPECT_EQ(fourCCFromString(fourCCString(0xFF00017Fu)), 0xFF00017Fu);
}

TEST(FourCC, OnlyExactlyFourBytes) {
    EXPECT_EQ(fourCCFromString(""), 0u);
    EXPECT_EQ(fourCCFromString("abc"), 0u);
    EXPECT_EQ(fourCCFromString("abcde"), 0u);
    // Zero gives four zero bytes, not an empty string.
    EXPECT_EQ(fourCCString(0).size(), 4u);
}

}  // namespace
}  // namespace platform
