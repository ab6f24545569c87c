// Settings and scanner state files replaced by FIFOs: reading them must
// come back at once, empty-handed, instead of waiting for a writer.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/foundation/files/regular_file.h"
#include "platform/foundation/formats/property_list.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

// Runs `read` on a thread; true when it finished on its own. A reader still
// waiting on the FIFO after a while is released by opening the writing end,
// so a failing test ends too.
bool finishesWithoutAWriter(const std::string& fifo, const std::function<void()>& read) {
    // The future turns ready when the task ends, and unlike one from std::async it doesn't block
    // when destroyed, so only the join below waits for the thread.
    std::packaged_task<void()> task(read);
    auto done = task.get_future();
    std::thread reader(std::move(task));
    // The verdict is taken before any writer is opened, so a reader that had to be released still
    // counts as not finished.
    const bool finished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Repeated because one opening may come before the reader waits on the FIFO, or the reader may
    // open it again. After a timely finish the body never runs.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails instead of blocking this thread
        // too. When it succeeds, the close gives the reader its end of file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    reader.join();
    return finished;
}

TEST(SpecialFiles, SettingsReadFromAFifoGivesNothingAtOnce) {
    testing::TempFolder root;
    const std::string fifo = root / "com.vantle.scan.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Starts non-null, so the null checked at the end can only be what the call returned.
    ObjectPtr settings = makeString("unset");
    EXPECT_TRUE(finishesWithoutAWriter(fifo, [&] { settings = dictionaryWithContentsOfFile(fifo); }));
    EXPECT_EQ(settings, nullptr);
}

TEST(SpecialFiles, RegularFileReaderRefusesWhatIsNotARegularFile) {
    testing::TempFolder root;
    const std::string plain = root.write("plain", "abc");
    const std::string link = root / "link";
    ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
    EXPECT_EQ(readRegularFile(plain, 16), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(readRegularFile(link, 16), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // The same link is followed by default, as the line above shows, and refused only on request.
    EXPECT_EQ(readRegularFile(link, 16, LinkPolicy::refuse), std::nullopt);
    EXPECT_EQ(readRegularFile(plain, 2), std::nullopt);  // over the limit
    EXPECT_EQ(readRegularFile(root.path(), 16), std::nullopt);
    EXPECT_EQ(readRegularFile("/dev/zero", 1u << 20), std::nullopt);
    EXPECT_EQ(readRegularFile(root / "missing", 16), std::nullopt);
}

// Whole files at the edges of the reader's buffer and of the size limit; a
// file whose size the kernel gives as 0 is still read to its end.
TEST(SpecialFiles, RegularFileReaderReadsWholeFiles) {
    testing::TempFolder root;
    for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 100000u}) {
        std::string text(size, 'x');
        // The letters don't line up with 4096-byte blocks: byte 0 is 'a', but 4096 % 26 = 14 makes
        // byte 4096 'o'. A block lost or read twice therefore shows in the comparison.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        const std::string file = root.write("f" + std::to_string(size), text);
        const auto read = readRegularFile(file, 1u << 20);
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(std::string(read->begin(), read->end()), text) << size;
        // The limit is inclusive. For size 0 it is 0, and the answer is still an empty file rather
        // than nullopt.
        EXPECT_EQ(readRegularFile(file, size), read) << size << ": exactly at the limit";
        // For an empty file, size - 1 would wrap round to the largest size_t, which is no limit at
        // all.
        if (size > 0) {
            EXPECT_EQ(readRegularFile(file, size - 1), std::nullopt) << size;
        }
    }
    const auto status = readRegularFile("/proc/self/status", 1u << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("Pid:"), std::string::npos);
}

using StatusFunction = std::int32_t (*)(std::uint32_t*, std::uint32_t*);

// The simulated scanner's data source, loaded as the agent loads it, with
// its state folder in `runtime`.
class SimulatedScanner {
public:
    // The variable is set before the library is loaded and belongs to the whole process, so it
    // stays changed until the destructor puts it back.
    explicit SimulatedScanner(const std::string& runtime) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old) saved_ = old;
        hadRuntime_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        handle_ = ::dlopen(VANTLE_SIMULATED_SCANNER, RTLD_NOW | RTLD_LOCAL);
        if (handle_) status = reinterpret_cast<StatusFunction>(::dlsym(handle_, "GetZKButtonStatus"));
    }
    ~SimulatedScanner() {
        if (handle_) ::dlclose(handle_);
        if (hadRuntime_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // A copy would close the same handle and restore the environment twice.
    SimulatedScanner(const SimulatedScanner&) = delete;
    SimulatedScanner& operator=(const SimulatedScanner&) = delete;

    // Null when the library or its symbol wasn't found, so tests check it first. It must not be
    // called once this object is gone, as the library may be unloaded.
    StatusFunction status = nullptr;

private:
    void* handle_ = nullptr;
    std::string saved_;
    bool hadRuntime_ = false;
};

TEST(SpecialFiles, ScannerStateFromAFifoReadsAsNoScannerAtOnce) {
    testing::TempFolder runtime;
    const std::string folder = runtime.makeFolder("vantle-scanner");
    const std::string fifo = folder + "/state";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const SimulatedScanner scanner(runtime.path());
    ASSERT_NE(scanner.status, nullptr) << ::dlerror();
    std::uint32_t button = 7;
    std::uint32_t location = 0;
    // Starts at 0, the value a believed state gives, so the -1 expected below must come from the
    // call.
    std::int32_t connect = 0;
    EXPECT_TRUE(finishesWithoutAWriter(fifo, [&] { connect = scanner.status(&button, &location); }));
    EXPECT_EQ(connect, -1);
}

// A pressed button launches the companion: the state counts only from a
// folder of the user's own that no one else can write to, and never
// through a link.
enum class StatePlace { Private, OtherOwner, WritableByOthers, FolderIsALink, FileIsALink };

class ScannerStateFolder : public ::testing::TestWithParam<StatePlace> {};

TEST_P(ScannerStateFolder, OnlyAPrivateFolderIsBelieved) {
    testing::TempFolder runtime;
    testing::TempFolder elsewhere;
    const std::string folder = runtime / "vantle-scanner";
    // Believed, this text gives 0 as the connect result and 5 as the button.
    const std::string pressed = "0 5\n";
    switch (GetParam()) {
        case StatePlace::Private:
        case StatePlace::WritableByOthers:
        case StatePlace::OtherOwner:
            // These three start from the same layout; the mode or owner is changed further down,
            // once the file is in place.
            runtime.write("vantle-scanner/state", pressed);
            break;
        case StatePlace::FolderIsALink:
            elsewhere.write("private/state", pressed);
            ASSERT_EQ(::symlink((elsewhere / "private").c_str(), folder.c_str()), 0);
            break;
        case StatePlace::FileIsALink:
            runtime.makeFolder("vantle-scanner");
            // Here the folder itself is genuine and only the state file is a link, so checking the
            // folder alone would not be enough.
            ASSERT_EQ(::symlink(elsewhere.write("state", pressed).c_str(), (folder + "/state").c_str()), 0);
            break;
    }
    if (GetParam() == StatePlace::WritableByOthers) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    if (GetParam() == StatePlace::OtherOwner) {
        if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const SimulatedScanner scanner(runtime.path());
    ASSERT_NE(scanner.status, nullptr) << ::dlerror();
    std::uint32_t button = 0;
    std::uint32_t location = 0;
    const std::int32_t connect = scanner.status(&button, &location);
    if (GetParam() == StatePlace::Private) {
        EXPECT_EQ(connect, 0);
        EXPECT_EQ(button, 5u);
    } else {
        EXPECT_EQ(connect, -1);
        // A refused state must not leak its button either: the 5 in the file never reaches the
        // caller.
        EXPECT_EQ(button, 0u);
    }
}

// A new StatePlace runs only once it is listed here as well.
INSTANTIATE_TEST_SUITE_P(SpecialFiles, ScannerStateFolder,
                         ::testing::Values(StatePlace::Private, StatePlace::OtherOwner, StatePlace::WritableByOthers,
                                           StatePlace::FolderIsALink, StatePlace::FileIsALink));

// Gives the tool's exit code, or -1 if the shell didn't exit normally. The folder is
// single-quoted, so its path must hold no single quote; the arguments are left for the shell to
// split, making "press 4" two words.
int runScannerTool(const std::string& runtime, const char* arguments) {
    const std::string command =
        "XDG_RUNTIME_DIR='" + runtime + "' '" VANTLE_SCANNER_TOOL "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SpecialFiles, ScannerToolMakesItsFolderPrivateAndRefusesAForeignOne) {
    testing::TempFolder runtime;
    ASSERT_EQ(runScannerTool(runtime.path(), "press 4"), 0);
    struct stat info {};
    // lstat doesn't follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(::lstat((runtime / "vantle-scanner").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits: 040700 becomes 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());

    testing::TempFolder foreign;
    foreign.makeFolder("vantle-scanner");
    ASSERT_EQ(::chmod((foreign / "vantle-scanner").c_str(), 0777), 0);
    EXPECT_EQ(runScannerTool(foreign.path(), "press 4"), 1);
    // Exit code 1 isn't enough: the tool must also have left no state file in the folder it
    // refused.
    EXPECT_NE(::access((foreign / "vantle-scanner/state").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace platform
