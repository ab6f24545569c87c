// The entries the System Events stand-in writes, read by the autostart
// readers desktops use: GLib (GNOME and many sessions), dex, and systemd's
// generator. Each must start exactly the item's program, wherever it lies.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "autostart_store.h"
#include "desktop_entry.h"
#include "tests/host/host_test_support.h"

namespace system_events {
namespace {

namespace fs = std::filesystem;
using ::platform::host::testing::ScopedEnv;
using ::platform::host::testing::spinUntil;

// Fills a temporary autostart folder through AutostartStore::add with bundles and bare programs in
// awkwardly named folders, then lets each reader work on those entries. The programs are shell
// scripts that write their own resolved path into the folder named by VANTLE_TEST_MARKS, so a test
// starts them, waits until all marks are there and compares each with the item's executable. The
// systemd generator starts none of them, so the unit files it writes are read instead. Each reader
// has its own marks folder, which keeps one reader's starts from counting for another.
constexpr const char* kGenerator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Finished {
    // Stays -1 when the program could not be started, ran past the time limit or crashed, so none
    // of these looks like a normal exit.
    int exitCode = -1;
    std::string output;  // standard output and error
};

Finished run(const std::string& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    // One stream for both outputs, so a failure message shows errors too and a check for empty
    // output covers them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), arguments);
    // False after 20 seconds or when the start failed. Returning destroys the QProcess, which
    // kills a program that is still running.
    if (!process.waitForFinished(20000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll().toStdString()};
}

// The first word of a unit's command line, as systemd reads it; nothing
// when more than one word follows.
std::optional<std::string> onlyUnitWord(std::string line) {
    // Cuts the prefix characters systemd allows before the program. An empty line, or one made of
    // prefixes alone, ends up empty and gives an empty word rather than nothing.
    line.erase(0, line.find_first_not_of("@-:+!"));
    std::string word;
    char quote = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // A quote may open in the middle of a word, and the other kind inside it is plain text:
        // "it's" in double quotes gives it's.
        if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote && c == quote) {
            quote = 0;
        } else if (!quote && c == ' ') {
            break;
        } else if (c == '\\' && i + 1 < line.size()) {
            // Escapes count inside and outside quotes. Apart from n and t, the character after the
            // backslash stands for itself, so an escaped quote does not close the word.
            const char next = line[++i];
            word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
            // A doubled percent sign is one literal percent: 100%% gives 100%. A single one falls
            // through and is kept as it is.
            word += line[++i];
        } else {
            word += c;
        }
    }
    // An unclosed quote, or anything but spaces after the word, gives nothing. For /a b the loop
    // stops at the space and the b is found here; "/a b" in quotes is one word.
    if (quote || line.find_first_not_of(' ', i) != std::string::npos) return std::nullopt;
    return word;
}

// Folders any user can have; each holds a bundle and a bare program.
const std::vector<std::string> kFolders = {
    "sp ace", "it's", "say \"hi\"", "100%", "$HOME", "back\\slash", "Größe", "new\nline", "all 'of' \"it\" 5% $x \\ é",
};

// SetUp adds a bundle and then a bare program for each folder, so items[0] and items[1] are the
// bundle and the program in the first one. Two bundles in a plain folder follow them.
class AutostartReaders : public ::testing::Test {
protected:
    struct Item {
        std::string path;        // what the agent adds
        std::string executable;  // what must run
        // Name of the file the program writes in a marks folder. It equals the item's index in
        // `items`, because the script is made with items.size() just before add() appends the
        // item.
        int mark = 0;
    };

    void SetUp() override {
        for (const auto& folder : kFolders) {
            add(makeBundle(root.path() + "/cases/" + folder + "/Agent.app", "Run It"));
            const std::string bare = root.path() + "/cases/" + folder + "/run";
            makeProgram(bare, items.size());
            add(bare);
        }
        // Here the awkward characters are in the program's own name, not in a folder above it,
        // which a link to the folder could not hide.
        add(makeBundle(root.path() + "/cases/plain/Odd.app", "Run$It 100%"));
        add(makeBundle(root.path() + "/cases/plain/Plain.app", "Run It"));
        // An entry the store does not list back would drop out of entries() and go untested. A
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(store.items().size(), items.size());
    }

    std::string config() const { return root.path() + "/config"; }
    std::string userFolder() const { return config() + "/autostart"; }
    std::string links() const { return root.path() + "/state/login-items"; }
    std::string marks(const std::string& reader) const { return root.path() + "/marks-" + reader; }

    // A program that writes, as mark `n`, the file it runs as.
    void makeProgram(const std::string& path, std::size_t n) {
        // The script resolves $0 with readlink -f, so a program started through a link still
        // reports its real file, which is what Item::executable holds.
        fs::create_directories(fs::path(path).parent_path());
        // Written aside and renamed: a mark is whole once it is there.
        std::ofstream(path) << "#!/bin/sh\nm=\"$VANTLE_TEST_MARKS/" << n
                            << "\"\nreadlink -f -- \"$0\" > \"$m.new\" && mv \"$m.new\" \"$m\"\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string makeBundle(const std::string& bundle, const std::string& executable) {
        fs::create_directories(bundle + "/Contents/MacOS");
        // The name goes into the XML unescaped, so it must not contain & or <.
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>"
            << executable << "</string></dict></plist>";
        makeProgram(bundle + "/Contents/MacOS/" + executable, items.size());
        return bundle;
    }
    void add(const std::string& path) {
        // makeBundle puts a single file into Contents/MacOS, so the first one found is the
        // executable.
        const std::string executable =
            fs::is_directory(path) ? (fs::directory_iterator(path + "/Contents/MacOS")->path().string()) : path;
        // Resolved with canonical because the marks hold resolved paths. The item itself keeps the
        // path as given, which entries() compares with the listing.
        items.push_back({path, fs::canonical(executable).string(), static_cast<int>(items.size())});
        // A failure here leaves only this helper. The item is already in `items`, so the size
        // check at the end of SetUp then fails and stops the test.
        ASSERT_EQ(store.add(path, false), 0) << path;
    }
    // The entry file of each item.
    std::map<std::string, const Item*> entries() const {
        // The pointers lead into `items`, so they hold only as long as that vector does not grow;
        // SetUp alone adds to it.
        std::map<std::string, const Item*> out;
        for (const auto& listed : store.items())
            for (const auto& item : items)
                if (item.path == listed.path) out[listed.file] = &item;
        return out;
    }
    // The program an entry's Exec names, by the Desktop Entry rules.
    static std::string execProgram(const std::string& file) {
        const auto entry = parseDesktopEntry(readFile(file));
        const auto args = entry ? splitExec(entry->value("Exec").value_or("")) : std::nullopt;
        // Anything but exactly one word gives an empty string, so an Exec with stray arguments is
        // not taken for its first word.
        return args && args->size() == 1 ? args->front() : std::string();
    }
    // What each program wrote: the file it ran as.
    std::string markOf(const std::string& reader, int mark) const {
        std::string text = readFile(marks(reader) + "/" + std::to_string(mark));
        // Only the newline readlink adds at the end is cut; one inside the path, as in the folder
        // "new\nline", has to stay.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    bool allMarked(const std::string& reader) const {
        for (const auto& item : items)
            if (!fs::exists(marks(reader) + "/" + std::to_string(item.mark))) return false;
        return true;
    }
    QProcessEnvironment readerEnvironment(const std::string& reader) const {
        // The scripts write by redirection, which makes no folders, so this one must exist before
        // a program starts.
        fs::create_directories(marks(reader));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTLE_TEST_MARKS", QString::fromStdString(marks(reader)));
        // Both variables point below the temporary root, so the reader does not pick up the
        // autostart entries of the machine the test runs on.
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config()));
        env.insert("XDG_CONFIG_DIRS", QString::fromStdString(root.path() + "/xdg"));
        return env;
    }
    // Entry file -> the first word of its unit's ExecStart, from systemd's generator.
    std::map<std::string, std::string> generatedUnits() const {
        const std::string units = root.path() + "/units";
        // Emptied first, as a unit left by an earlier call would look like one made now.
        fs::remove_all(units);
        fs::create_directories(units);
        // A systemd generator takes three output folders, for normal, early and late units. Giving
        // the same one three times gathers the units in one place.
        const Finished generator = run(
            kGenerator, {QString::fromStdString(units), QString::fromStdString(units), QString::fromStdString(units)},
            readerEnvironment("generator"));
        EXPECT_EQ(generator.exitCode, 0) << generator.output;
        std::map<std::string, std::string> out;
        for (const auto& unit : fs::directory_iterator(units)) {
            if (unit.path().extension() != ".service") continue;
            std::istringstream text(readFile(unit.path()));
            std::string line, source, exec;
            while (std::getline(text, line)) {
                // SourcePath names the entry a unit was made from and so ties the two together.
                // The 11 and 10 characters cut are the keys with their equals signs.
                if (line.starts_with("SourcePath=")) source = line.substr(11);
                if (line.starts_with("ExecStart=")) exec = line.substr(10);
            }
            const auto word = onlyUnitWord(exec);
            // The text in brackets can equal no program path, so the comparison fails and its
            // message shows the whole command.
            out[source] = word ? *word : "(more than one word: " + exec + ")";
        }
        return out;
    }
    std::set<std::string> dexWouldStart() const {
        // With -d dex prints the commands instead of running them. The 19 characters cut below are
        // the words before the command; the rest of the line is kept whole, so added arguments
        // would show up as a difference.
        const Finished dex =
            run("/usr/bin/dex", {"-d", "-a", "-s", QString::fromStdString(userFolder())}, readerEnvironment("dex-dry"));
        std::set<std::string> out;
        std::istringstream lines(dex.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("Executing command: ")) out.insert(line.substr(19));
        return out;
    }

    // Must stay above `store`: members are built in this order, and the store's folders are named
    // from root.path().
    platform::testing::TempFolder root;
    AutostartStore store{userFolder(), {root.path() + "/xdg/autostart"}, links()};
    std::vector<Item> items;
};

TEST_F(AutostartReaders, EveryEntryIsValid) {
    for (const auto& [file, item] : entries()) {
        const Finished check = run("/usr/bin/desktop-file-validate", {QString::fromStdString(file)},
                                   QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(check.exitCode, 0) << item->path << ": " << check.output;
        // Checked apart from the exit code, so a warning printed along with a 0 still fails.
        EXPECT_EQ(check.output, "") << item->path;
    }
}

// A program finds its bundle by the path it was started as (its own file
// may be a link from elsewhere): that path lies inside the item's bundle,
// unless the program's own name is one the readers take apart.
TEST_F(AutostartReaders, ABundlesProgramIsStartedFromWithinTheBundle) {
    for (const auto& [file, item] : entries()) {
        if (!fs::is_directory(item->path) || !isReadAlikeByAutostart(fs::path(item->executable).filename())) continue;
        const fs::path program = execProgram(file);
        // The path ends in Contents/MacOS and the program: one step up is MacOS, three steps up is
        // the bundle. The bundle is compared resolved, since the path may lead through a link.
        EXPECT_EQ(program.parent_path().filename(), "MacOS") << program;
        std::error_code error;
        EXPECT_EQ(fs::canonical(program.parent_path().parent_path().parent_path(), error), fs::canonical(item->path))
            << program;
    }
}

TEST_F(AutostartReaders, GLibStartsExactlyTheProgram) {
    // GLib launches from this process and the programs inherit its environment, so the variable is
    // set here and not through readerEnvironment.
    const ScopedEnv marksFolder("VANTLE_TEST_MARKS", marks("glib"));
    fs::create_directories(marks("glib"));
    for (const auto& [file, item] : entries()) {
        SCOPED_TRACE(item->path);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
        ASSERT_NE(info, nullptr);
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error));
        if (error) ADD_FAILURE() << error->message;
        g_clear_error(&error);
        g_object_unref(info);
    }
    // A launch returns before its script has written anything, so the marks are waited for.
    ASSERT_TRUE(spinUntil([&] { return allMarked("glib"); }, 10000));
    for (const auto& item : items) EXPECT_EQ(markOf("glib", item.mark), item.executable) << item.path;
}

TEST_F(AutostartReaders, DexStartsExactlyTheProgram) {
    std::set<std::string> programs;
    for (const auto& [file, item] : entries()) programs.insert(execProgram(file));
    // Comparing whole sets finds a missing program as well as one too many. The dry run comes
    // first and has its own marks folder.
    EXPECT_EQ(dexWouldStart(), programs);
    const Finished dex =
        run("/usr/bin/dex", {"-a", "-s", QString::fromStdString(userFolder())}, readerEnvironment("dex"));
    EXPECT_EQ(dex.exitCode, 0) << dex.output;
    ASSERT_TRUE(spinUntil([&] { return allMarked("dex"); }, 10000));
    for (const auto& item : items) EXPECT_EQ(markOf("dex", item.mark), item.executable) << item.path;
}

TEST_F(AutostartReaders, SystemdsGeneratorMakesAUnitForExactlyTheProgram) {
    const auto units = generatedUnits();
    for (const auto& [file, item] : entries()) {
        SCOPED_TRACE(item->path);
        // Fatal, because at() below throws for an entry without a unit.
        ASSERT_TRUE(units.contains(file));
        const std::string& program = units.at(file);
        EXPECT_EQ(program, execProgram(file));
        std::error_code error;
        // The unit may name a link, so it is resolved before the comparison. With the error code a
        // missing file gives an empty path and a plain failure, not an exception.
        EXPECT_EQ(fs::canonical(program, error).string(), item->executable);
    }
}

TEST_F(AutostartReaders, AProgramRemovedIsSkippedAndItsLinkGoesWithTheItem) {
    const Item& bundle = items[0];
    const Item& bare = items[1];
    fs::remove_all(bundle.path);
    fs::remove(bare.path);
    std::set<std::string> skipped;
    for (const auto& [file, item] : entries()) {
        if (item != &bundle && item != &bare) continue;
        skipped.insert(file);
        // GLib gives no info object for an entry whose program is gone, so there is nothing to
        // launch or to release.
        EXPECT_EQ(g_desktop_app_info_new_from_filename(file.c_str()), nullptr) << item->path;
        EXPECT_FALSE(dexWouldStart().contains(execProgram(file))) << item->path;
    }
    // Both entries must still be listed after their programs went; otherwise the loop above would
    // have checked nothing.
    ASSERT_EQ(skipped.size(), 2u);
    for (const auto& [file, program] : generatedUnits()) EXPECT_FALSE(skipped.contains(file)) << program;

    // Every item goes with its link, and no link is left.
    ASSERT_TRUE(fs::exists(links()));
    while (!store.items().empty()) ASSERT_EQ(store.remove(1, store.items()), 0);
    EXPECT_TRUE(fs::is_empty(links()));
}

}  // namespace
}  // namespace system_events
