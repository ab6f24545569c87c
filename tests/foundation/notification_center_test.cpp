/*
 * Checks who hears a posted notification, in what order, and what happens when the list of
 * observers changes during delivery. The callbacks append letters to a string, so one comparison
 * shows both who was called and when. Observers are told apart by address alone, which is why
 * plain local integers serve as their identities.
 */
#include "platform/foundation/core/notification_center.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(NotificationCenter, DeliversInRegistrationOrderByName) {
    NotificationCenter center;
    std::string heard;
    int a = 0, b = 0;
    center.addObserver(&a, "wake", [&](const Notification&) { heard += "a"; });
    center.addObserver(&b, "wake", [&](const Notification&) { heard += "b"; });
    center.addObserver(&b, "sleep", [&](const Notification&) { heard += "s"; });
    // Only the two "wake" callbacks run; b's "sleep" entry stays silent.
    center.postNotification({"wake", nullptr});
    EXPECT_EQ(heard, "ab");
    EXPECT_EQ(center.observedNames(&b), (std::vector<std::string>{"wake", "sleep"}));
}

TEST(NotificationCenter, RemovesByObserverAndName) {
    NotificationCenter center;
    int a = 0;
    center.addObserver(&a, "one", [](const Notification&) {});
    center.addObserver(&a, "two", [](const Notification&) {});
    center.removeObserver(&a, "one");
    EXPECT_EQ(center.observedNames(&a), std::vector<std::string>{"two"});
    // An empty name removes whatever the observer still has registered.
    center.removeObserver(&a, "");
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, RemovingDuringDeliveryIsSafe) {
    NotificationCenter center;
    std::string heard;
    int a = 0, b = 0, c = 0;
    center.addObserver(&a, "n", [&](const Notification&) {
        heard += "a";
        center.removeObserver(&a, "n");  // itself
        // b was registered when the post began, yet must not be called once it has been removed.
        center.removeObserver(&b, "n");  // one not reached yet
    });
    center.addObserver(&b, "n", [&](const Notification&) { heard += "b"; });
    center.addObserver(&c, "n", [&](const Notification&) {
        heard += "c";
        // An observer added during delivery waits for the next post. The first post gives "ac".
        // The second adds "c" and then "new", and the entry c adds during it stays unheard.
        center.addObserver(&a, "n", [&](const Notification&) { heard += "new"; });
    });
    center.postNotification({"n", nullptr});
    EXPECT_EQ(heard, "ac");
    center.postNotification({"n", nullptr});
    EXPECT_EQ(heard,
              "acc"
              "new");
}

TEST(NotificationCenter, PassesUserInfo) {
    NotificationCenter center;
    ObjectPtr seen;
    int a = 0;
    center.addObserver(&a, "n", [&](const Notification& n) { seen = n.userInfo; });
    const auto info = makeDictionary(std::vector<std::pair<std::string, ObjectPtr>>{{"k", makeInt(1)}});
    center.postNotification({"n", info});
    // Compares pointers, so the observer gets the very object that was posted.
    EXPECT_EQ(seen, info);
}

TEST(NotificationCenter, TellsWhetherANameIsObserved) {
    NotificationCenter center;
    int a = 0, b = 0;
    EXPECT_FALSE(center.hasObserver("n"));
    center.addObserver(&a, "n", [](const Notification&) {});
    EXPECT_TRUE(center.hasObserver("n"));
    EXPECT_FALSE(center.hasObserver("m"));
    // This makes "m" count as observed although nobody registered for it by name.
    center.addObserver(&b, "", [](const Notification&) {});  // every name
    EXPECT_TRUE(center.hasObserver("m"));
    center.removeObserver(&b, "");
    center.removeObserver(&a, "n");
    EXPECT_FALSE(center.hasObserver("n"));
}

}  // namespace
}  // namespace platform
