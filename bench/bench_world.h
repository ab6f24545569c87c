// A model desktop for the benchmarks: the agent's bundle, the companion's
// bundle behind the SharedSupport alias and, on request, a data source, all
// as real files below a temporary folder. Installed for the object's life.
#pragma once

#include <memory>
#include <string>

#include "controller/VantleCntlr.h"
#include "platform/model/model_platform.h"
#include "support/temp_folder.h"

namespace bench {

class BenchWorld {
public:
    BenchWorld();
    ~BenchWorld();
    BenchWorld(const BenchWorld&) = delete;
    BenchWorld& operator=(const BenchWorld&) = delete;

    // False when the folder or the bundles could not be made.
    [[nodiscard]] bool ready() const { return ready_; }
    platform::model::ModelPlatform& model() { return *world_; }

    // The host file behind the companion's settings, wherever the model keeps
    // the preferences folder.
    [[nodiscard]] std::string settingsFile() const;

    // A data source bundle whose executable exports `statusFunction` as the
    // status function, registered with the model's code loader.
    bool installDataSource(void* statusFunction);

    // Null when the agent's start-up fails.
    std::shared_ptr<VantleCntlr> startAgent() { return VantleCntlr::create(); }

private:
    platform::testing::TempFolder temp_;
    std::unique_ptr<platform::model::ModelPlatform> world_;
    bool ready_ = false;
};

}  // namespace bench
