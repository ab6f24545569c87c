// A System Events double on the model bus: it keeps login items, answers
// the three login-item messages, checks that they are built as System
// Events expects, and can be told to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/events/login_item_requests.h"
#include "platform/model/model_platform.h"

namespace platform::model {

struct ModelLoginItem {
    std::optional<std::string> path;  // ppth, answered as utxt
    std::optional<bool> hidden;       // hidn; none when not set
    std::optional<AEDesc> element;    // answered as it is, instead of the two above
};

class ModelSystemEvents {
public:
    // Writes the bundle at `bundlePath` (creator "sevs") and makes it the
    // application the world finds for that creator. Not running yet.
    ModelSystemEvents(ModelPlatform& world, std::string bundlePath);
    ~ModelSystemEvents();
    ModelSystemEvents(const ModelSystemEvents&) = delete;
    ModelSystemEvents& operator=(const ModelSystemEvents&) = delete;

    ProcessSerialNumber start();
    void quit();
    [[nodiscard]] std::optional<ProcessSerialNumber> process() const { return psn_; }
    [[nodiscard]] const std::string& bundlePath() const { return bundlePath_; }

    // The items' paths, in order (items without a path give "").
    [[nodiscard]] std::vector<std::string> paths() const;

    std::vector<ModelLoginItem> items;
    // Asked before each event is handled: a nonzero number is answered as
    // errn and nothing changes.
    std::function<std::int16_t(const AppleEvent&)> errnFor;
    // Successful answers carry errn 0 instead of none.
    bool errnZeroOnSuccess = false;
    // Deletions are answered as done, but nothing goes.
    bool keepDeletedItems = false;
    std::vector<AppleEvent> received;

private:
    std::int16_t handle(const AppleEvent& event, AppleEvent& reply);

    ModelPlatform& world_;
    std::string bundlePath_;
    std::optional<ProcessSerialNumber> psn_;
};

}  // namespace platform::model
