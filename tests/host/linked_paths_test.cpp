// A link farm: bundles reached through a linked folder, and a bundle whose
// executable is itself a link. The alias's target and the process table
// must name such a bundle the same way, or the companion is never seen
// running and the agent takes it for another copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/files/bundle.h"
#include "platform/foundation/files/file_system.h"
#include "platform/services/platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/test_bundle.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using host::testing::makeTestBundle;
using host::testing::spinUntil;
using host::testing::TempFolder;

class LinkedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        farm_ = folder_.path() + "/farm";
        real_ = folder_.path() + "/real";
        fs::create_directories(real_);
        fs::create_symlink(real_, farm_);
    }
    void TearDown() override {
        for (const std::string& release : releases_) std::ofstream(release) << "go";
    }

    // The bundle's path as the alias in SharedSupport resolves it.
    std::string resolvedAlias(const std::string& target) const {
        const std::string alias = folder_.path() + "/support/Vantle Scan";
        fs::create_directories(folder_.path() + "/support");
        fs::remove(alias);
        fs::create_symlink(target, alias);
        FSRef ref;
        bool folder = false;
        bool aliased = false;
        if (!FSPathMakeRef(alias, &ref) || FSResolveAliasFile(&ref, true, &folder, &aliased) != noErr) return {};
        return ref.path;
    }

    // Opens the bundle at `path` and waits for its process; its pid.
    pid_t launch(const std::string& path) {
        const std::string release = folder_.path() + "/release" + std::to_string(releases_.size());
        releases_.push_back(release);
        if (!sharedWorkspace().openFile(release, path, false)) return 0;
        if (!spinUntil([&] { return fs::exists(release + ".started"); })) return 0;
        pid_t pid = 0;
        std::ifstream(release + ".started") >> pid;
        return pid;
    }

    static const Dictionary* launchedEntry(const std::vector<ObjectPtr>& launched, pid_t pid) {
        for (const ObjectPtr& app : launched) {
            const auto* d = app->as<Dictionary>();
            const ObjectPtr p = d ? d->objectForKey("NSApplicationProcessIdentifier") : nullptr;
            if (p && p->as<Number>() && p->as<Number>()->int64Value() == pid) return d;
        }
        return nullptr;
    }

    // The guard's view and the running test's view of the process agree
    // with the bundle found through the alias.
    void expectKnownAs(pid_t pid, const std::string& bundlePath, const char* identifier) const {
        const BundlePtr bundle = Bundle::bundleWithPath(bundlePath);
        ASSERT_TRUE(bundle);
        const ObjectPtr info = ProcessInformationCopyDictionary(ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)},
                                                                kProcessDictionaryIncludeAllInformationMask);
        ASSERT_TRUE(info && info->as<Dictionary>());
        const Dictionary& dict = *info->as<Dictionary>();
        EXPECT_EQ(stringValue(dict.objectForKey("CFBundleExecutable")), bundle->executablePath());
        EXPECT_EQ(stringValue(dict.objectForKey("CFBundleIdentifier")), identifier);
        EXPECT_EQ(stringValue(dict.objectForKey("BundlePath")), bundlePath);

        const auto launched = sharedWorkspace().launchedApplications();
        ASSERT_TRUE(launched);
        const Dictionary* entry = launchedEntry(*launched, pid);
        ASSERT_TRUE(entry) << "not among the launched applications";
        EXPECT_EQ(stringValue(entry->objectForKey("NSApplicationPath")), bundlePath);
    }

    TempFolder folder_;
    std::string farm_;
    std::string real_;
    std::vector<std::string> releases_;
};

TEST_F(LinkedPaths, ABundleReachedThroughALinkedFolder) {
    makeTestBundle(real_, "Vantle Scan", "org.example.linked");
    const std::string companion = resolvedAlias(farm_ + "/Vantle Scan.app");
    EXPECT_EQ(companion, real_ + "/Vantle Scan.app");
    const pid_t pid = launch(farm_ + "/Vantle Scan.app");
    ASSERT_GT(pid, 0);
    expectKnownAs(pid, companion, "org.example.linked");
}

TEST_F(LinkedPaths, ABundleWhoseExecutableIsALink) {
    const auto bundle = makeTestBundle(real_, "Vantle Scan", "org.example.linkedexe", "");
    fs::create_directories(folder_.path() + "/bin");
    const std::string program = folder_.path() + "/bin/program";
    fs::copy_file(VANTLE_HOST_TEST_APP, program);
    fs::create_symlink(program, bundle.executable);
    const std::string companion = resolvedAlias(farm_ + "/Vantle Scan.app");
    const pid_t pid = launch(farm_ + "/Vantle Scan.app");
    ASSERT_GT(pid, 0);
    expectKnownAs(pid, companion, "org.example.linkedexe");
}

// A program started under a bundle's name it does not run is not that
// bundle's process.
TEST_F(LinkedPaths, AProgramNamingABundleItDoesNotRunIsNotItsProcess) {
    const auto bundle = makeTestBundle(real_, "Vantle Scan", "org.example.claimed");
    const std::string release = folder_.path() + "/claim";
    releases_.push_back(release);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(VANTLE_HOST_TEST_APP, bundle.executable.c_str(), release.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(release + ".started"); }));
    const ObjectPtr info = ProcessInformationCopyDictionary(ProcessSerialNumber{0, static_cast<std::uint32_t>(child)},
                                                            kProcessDictionaryIncludeAllInformationMask);
    ASSERT_TRUE(info && info->as<Dictionary>());
    EXPECT_FALSE(info->as<Dictionary>()->objectForKey("CFBundleIdentifier"));
    std::ofstream(release) << "go";
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace platform
