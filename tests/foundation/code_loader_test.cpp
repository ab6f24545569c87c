#include "platform/foundation/code_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fake_platform.h"
#include "main_bundle_fixture.h"
#include "platform/foundation/code_loader_dl.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using ::testing::_;
using ::testing::Return;

class CodeLoaderTest : public ::testing::Test {
protected:
    testing::TempFolder root;
    testing::FakePlatform platform;
    int handleToken = 0;
    int symbolToken = 0;

    void SetUp() override { platform.folders.rows["/Library"] = root.path(); }

    void makePlugin(const std::string& executable) const {
        root.write("Source.bundle/Contents/Info.plist",
                   testing::infoPlistXml("<key>CFBundleExecutable</key><string>" + executable + "</string>\n"));
    }
};

TEST_F(CodeLoaderTest, CreateNeedsAnExistingMappedFolder) {
    root.write("file", "x");
    EXPECT_EQ(CFBundleCreate(URL{"/Library/none", true}), nullptr);
    EXPECT_EQ(CFBundleCreate(URL{"/Library/file", false}), nullptr);
    EXPECT_EQ(CFBundleCreate(URL{"", true}), nullptr);
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->folder(), root / "Source.bundle");
    EXPECT_EQ(bundle->executableFile(), root / "Source.bundle/Contents/MacOS/Source");
}

TEST_F(CodeLoaderTest, LoadsThroughTheBackendOnceAndFindsSymbols) {
    makePlugin("Source");
    const auto bundle = CFBundleCreate(URL{"/Library/Source.bundle", true});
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
    EXPECT_CALL(platform.code, load(_)).WillOnce(Return(&handleToken));
    EXPECT_CALL(platform.code, symbol(&handleToken, "f")).WillOnce(Return(&symbolToken));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, "f"), &symbolToken);
}

TEST_F(CodeLoaderTest, FailuresAreFalseOrNull) {
    EXPECT_FALSE(CFBundleLoadExecutable(nullptr));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(nullptr, "f"), nullptr);

    makePlugin("../../escape");
    const auto hostile = CFBundleCreate(URL{"/Library/Source.bundle", true});
    EXPECT_CALL(platform.code, load(_)).Times(0);
    EXPECT_EQ(hostile->executableFile(), std::nullopt);
    EXPECT_FALSE(CFBundleLoadExecutable(hostile));
    ::testing::Mock::VerifyAndClearExpectations(&platform.code);

    makePlugin("Source");
    const auto refused = CFBundleCreate(URL{"/Library/Source.bundle", true});
    EXPECT_CALL(platform.code, load(_)).WillOnce(Return(nullptr));
    EXPECT_FALSE(CFBundleLoadExecutable(refused));
}

// The path of the shared object that holds `cos`, found through the loader.
std::string mathLibraryPath() {
    Dl_info info{};
    void* const cosine = ::dlsym(RTLD_DEFAULT, "cos");
    if (!cosine || ::dladdr(cosine, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(DynamicCodeLoader, LoadsSharedObjectsAndFindsSymbols) {
    const std::string library = mathLibraryPath();
    if (library.empty() || library.find('/') == std::string::npos) GTEST_SKIP() << "no path for the math library";
    DynamicCodeLoader loader;
    void* handle = loader.load(library);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(loader.symbol(handle, "cos"), nullptr);
    EXPECT_EQ(loader.symbol(handle, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(loader.symbol(nullptr, "cos"), nullptr);
}

TEST(DynamicCodeLoader, RefusesMissingFilesAndBareNames) {
    DynamicCodeLoader loader;
    EXPECT_EQ(loader.load("/nonexistent/plugin.so"), nullptr);
    EXPECT_EQ(loader.load("libm.so.6"), nullptr);  // no library-path search
    EXPECT_EQ(loader.load(""), nullptr);
}

}  // namespace
}  // namespace platform
