/*
 * Checks bundle creation, executable loading and function lookup, first against a mocked code
 * loader and then against the real one built on the dynamic linker. Bundles are named by paths
 * under "/Library", which the fake platform's folder table maps to a temporary folder, so
 * expectations on the loader use the mapped host paths. Lookups go from CFBundleCreate through the
 * platform's code loader to a handle and then a symbol. ReplacedPluginTest joins both halves by
 * forwarding the mock's calls to a real loader, so that plug-in files can be swapped on disk
 * between lookups.
 */
#include "platform/services/code_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fake_platform.h"
#include "main_bundle_fixture.h"
#include "platform/services/code_loader_dl.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using ::testing::_;
using ::testing::Return;

class CodeLoaderTest : public ::testing::Test {
protected:
    testing::TempFolder root;
    testing::FakePlatform platform;
    // The addresses of these two ints stand for a library handle and a symbol. They are compared
    // but never read through, so their type and value do not matter.
    int handleToken = 0;
    int symbolToken = 0;

    void SetUp() override { platform.folders.rows["/Library"] = root.path(); }

    // Writes just the Info.plist. No executable is put on disk, which is enough while the loader
    // is mocked, and a second call replaces the executable's name.
    void makePlugin(const std::string& executable) const {
        root.write("Source.bundle/Contents/Info.plist",
                   testing::infoPlistXml("<key>CFBundleExecutable</key><string>" + executable + "</string>\n"));
    }
};

TEST_F(CodeLoaderTest, CreateNeedsAnExistingMappedFolder) {
    root.write("file", "x");
    // Three ways to get no bundle: nothing at the path, a plain file in place of a folder, and an
    // empty path.
    EXPECT_EQ(CFBundleCreate(URL{"/Library/none", true}), nullptr);
    EXPECT_EQ(CFBundleCreate(URL{"/Library/file", false}), nullptr);
    EXPECT_EQ(CFBundleCreate(URL{"", true}), nullptr);
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->folder(), root / "Source.bundle");
    // The path is put together from CFBundleExecutable. It is given although no such file was
    // written, so a missing executable shows up at load time and not here.
    EXPECT_EQ(bundle->executableFile(), root / "Source.bundle/Contents/MacOS/Source");
}

TEST_F(CodeLoaderTest, LoadsThroughTheBackendOnceAndFindsSymbols) {
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
    // Times(1) is the point of the test: the second CFBundleLoadExecutable below must succeed from
    // the bundle's own state without reaching the loader again.
    EXPECT_CALL(platform.code, load(root / "Source.bundle/Contents/MacOS/Source"))
        .Times(1)
        .WillOnce(Return(&handleToken));
    EXPECT_CALL(platform.code, symbol(&handleToken, "ButtonStatus")).WillOnce(Return(&symbolToken));
    EXPECT_TRUE(CFBundleLoadExecutable(bundle));
    EXPECT_TRUE(CFBundleLoadExecutable(bundle));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, "ButtonStatus"), &symbolToken);
}

TEST_F(CodeLoaderTest, AskingForAFunctionLoadsFirst) {
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
    // There is no CFBundleLoadExecutable call here, so this load can come only from the lookup
    // itself.
    EXPECT_CALL(platform.code, load(_)).WillOnce(Return(&handleToken));
    EXPECT_CALL(platform.code, symbol(&handleToken, "f")).WillOnce(Return(&symbolToken));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, "f"), &symbolToken);
}

TEST_F(CodeLoaderTest, FailuresAreFalseOrNull) {
    EXPECT_FALSE(CFBundleLoadExecutable(nullptr));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(nullptr, "f"), nullptr);

    // A name that climbs out of the bundle gives no executable path at all, and the load fails
    // before the loader is asked, which Times(0) checks. That expectation is verified and dropped
    // before the second half, where a load is expected.
    makePlugin("../../escape");
    const auto hostile = CFBundleCreate(URL{"/Library/Source.bundle", true});
    EXPECT_CALL(platform.code, load(_)).Times(0);
    EXPECT_EQ(hostile->executableFile(), std::nullopt);
    EXPECT_FALSE(CFBundleLoadExecutable(hostile));
    ::testing::Mock::VerifyAndClearExpectations(&platform.code);

    makePlugin("Source");
    const auto refused = CFBundleCreate(URL{"/Library/Source.bundle", true});
    // A null handle from the loader must come out as false, not as a loaded bundle.
    EXPECT_CALL(platform.code, load(_)).WillOnce(Return(nullptr));
    EXPECT_FALSE(CFBundleLoadExecutable(refused));
}

// The path of the shared object that holds `cos`, found through the loader.
std::string mathLibraryPath() {
    Dl_info info{};
    // Looks through the objects already in the process, then asks dladdr which file the address
    // came from. A failure at either step gives an empty string, which the caller takes as a
    // reason to skip.
    void* const cosine = ::dlsym(RTLD_DEFAULT, "cos");
    if (!cosine || ::dladdr(cosine, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(DynamicCodeLoader, LoadsSharedObjectsAndFindsSymbols) {
    const std::string library = mathLibraryPath();
    // The loader refuses names without a slash, as the next test shows, so a bare name from dladdr
    // could not be used to test a successful load.
    if (library.empty() || library.find('/') == std::string::npos) GTEST_SKIP() << "no path for the math library";
    DynamicCodeLoader loader;
    void* handle = loader.load(library);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(loader.symbol(handle, "cos"), nullptr);
    EXPECT_EQ(loader.symbol(handle, "no_such_symbol_here"), nullptr);
    // With glibc a null handle equals RTLD_DEFAULT, and dlsym would then find `cos` somewhere in
    // the process. The loader has to answer null itself.
    EXPECT_EQ(loader.symbol(nullptr, "cos"), nullptr);
}

TEST(DynamicCodeLoader, RefusesMissingFilesAndBareNames) {
    // dlopen searches the library path for a name without a slash, so a bare name handed straight
    // on could load a library from outside the bundle.
    DynamicCodeLoader loader;
    EXPECT_EQ(loader.load("/nonexistent/plugin.so"), nullptr);
    EXPECT_EQ(loader.load("libm.so.6"), nullptr);  // no library-path search
    EXPECT_EQ(loader.load(""), nullptr);
}

// A plug-in file replaced on disk: the bundle code asks the real loader.
class ReplacedPluginTest : public CodeLoaderTest {
protected:
    DynamicCodeLoader real;

    void SetUp() override {
        CodeLoaderTest::SetUp();
        // These are default actions and not expectations, so a test may look up as often as it
        // likes and the mock simply passes each call on to the real loader.
        ON_CALL(platform.code, load(_)).WillByDefault([this](const std::string& f) { return real.load(f); });
        ON_CALL(platform.code, symbol(_, _)).WillByDefault([this](void* h, const std::string& n) {
            return real.symbol(h, n);
        });
        ON_CALL(platform.code, unload(_)).WillByDefault([this](void* h) { real.unload(h); });
        makePlugin("Source");
        // makePlugin writes only the plist, and copy_file in install() does not create missing
        // folders.
        std::filesystem::create_directories(root / "Source.bundle/Contents/MacOS");
    }

    // Put in place as an installer does: a new file renamed over the old.
    void install(const char* built) const {
        const std::string target = root / "Source.bundle/Contents/MacOS/Source";
        std::filesystem::copy_file(built, target + ".new", std::filesystem::copy_options::overwrite_existing);
        // The rename gives the path a new inode. Copying straight onto the target would rewrite
        // the file from which a loaded object may still be mapped.
        std::filesystem::rename(target + ".new", target);
    }

    // Creates the bundle anew for each lookup, as a caller would that keeps no bundle between
    // calls.
    void* lookUp() const {
        return CFBundleGetFunctionPointerForName(CFBundleCreate(URL{"/Library/Source.bundle", true}),
                                                 "GetZKButtonStatus");
    }
};

TEST_F(ReplacedPluginTest, APluginWithoutTheFunctionIsNotKeptOverItsReplacement) {
    // dlopen hands back the object it already has when the same path is opened again while loaded.
    // A failed lookup must therefore let its code go, or the lookup after the second install would
    // still search the old plug-in.
    install(VANTLE_PLUGIN_WITHOUT_STATUS);
    EXPECT_EQ(lookUp(), nullptr);
    EXPECT_EQ(lookUp(), nullptr);
    install(VANTLE_PLUGIN_WITH_STATUS);
    void* const function = lookUp();
    ASSERT_NE(function, nullptr);
    std::uint32_t button = 0;
    std::uint32_t location = 0;
    // The plug-in's function returns 0 for success and writes its results through the two
    // pointers. The expected 3 shows that the code of the replacement really ran.
    EXPECT_EQ(reinterpret_cast<std::int32_t (*)(std::uint32_t*, std::uint32_t*)>(function)(&button, &location), 0);
    EXPECT_EQ(button, 3u);
}

TEST_F(CodeLoaderTest, CodeThatGaveAFunctionStaysLoaded) {
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
    EXPECT_CALL(platform.code, load(_)).WillOnce(Return(&handleToken));
    EXPECT_CALL(platform.code, symbol(&handleToken, "found")).WillOnce(Return(&symbolToken));
    EXPECT_CALL(platform.code, symbol(&handleToken, "missing")).WillOnce(Return(nullptr));
    // The pointer returned for "found" leads into the loaded code and would dangle after an
    // unload. So a later miss on the same bundle must not release the handle, unlike a miss where
    // no function was ever given out.
    EXPECT_CALL(platform.code, unload(_)).Times(0);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, "found"), &symbolToken);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, "missing"), nullptr);
}

}  // namespace
}  // namespace platform
