// What the login-item functions share: constants, the one way of sending
// to System Events, disposal, and the precondition checks.
#pragma once

#include "platform/foundation/events/apple_events.h"

inline constexpr long kAETimeoutTicks = 300;
inline constexpr platform::DescType cLoginItemLocal = platform::fourCC("logi");
inline constexpr platform::DescType kAEAllLocal = platform::fourCC("all ");
inline constexpr platform::DescType keyAEPropertiesLocal = platform::fourCC("pALL");
inline constexpr platform::DescType kAEEndLocal = platform::fourCC("end ");
inline const platform::AEDesc kAENull{};

inline constexpr platform::OSStatus kCFGeneralFailure = -4960;

// Sends `theClass`/`theEvent` to System Events with the parameters that
// follow as (AEKeyword, AEDesc*) pairs, ended by the keyword 0.
// `reply` is null or holds the null descriptor; it gets the answer, which
// the caller then owns, exactly when the status is 0.
platform::OSStatus SendEventToSystemEventsWithParameters(platform::AEEventClass theClass, platform::AEEventID theEvent,
                                                         platform::AppleEvent* reply, ...);

// Disposes and resets to the null descriptor; harmless on the null descriptor.
void AEDisposeDescQ(platform::AEDesc* descPtr);

// A broken precondition is a programming error: one line on standard error,
// then abort. The lines are the module's published assertion sites.
[[noreturn]] void LIAEFailedAssertion(unsigned line, const char* expression);
#define LIAE_REQUIRE(condition, line, text) ((condition) ? (void)0 : LIAEFailedAssertion((line), (text)))
