// The System Events stand-in's store: login items as XDG autostart entries.
#include "autostart_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_entry.h"
#include "login_item_service.h"
#include "support/temp_folder.h"
#include "tests/host/host_test_support.h"

namespace system_events {
namespace {

namespace fs = std::filesystem;
using ::platform::host::testing::ScopedEnv;

// Runs AutostartStore on real files below a temporary folder: a user folder, two system folders in
// order of precedence and a folder for links. The tests write foreign entries by hand or let the
// store add its own, then compare the listing, the result codes and the files left on disk.
// Removal goes by a number counted from 1 in a listing passed along with it, while
// LoginItemService remembers the listing it last gave and refuses a number whose entry has moved
// since. The last test needs no files and takes arguments through quoting and back.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AutostartStoreTest : public ::testing::Test {
protected:
    // The folders are only named here, not made. Tests make those they write to, and one of them
    // relies on the user folder being absent until the store's first successful add.
    AutostartStoreTest() : store(user(), {systemA(), systemB()}, links()) {}

    std::string user() const { return root.path() + "/config/autostart"; }
    std::string systemA() const { return root.path() + "/xdg-a/autostart"; }
    std::string systemB() const { return root.path() + "/xdg-b/autostart"; }
    std::string links() const { return root.path() + "/state/login-items"; }

    // Makes the folder when needed, replaces a file of the same name and returns the full path.
    std::string write(const std::string& folder, const std::string& name, const std::string& contents) {
        fs::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary) << contents;
        return folder + "/" + name;
    }
    static std::string app(const std::string& exec) {
        // Ends with a newline inside the group, so a test can append further keys to the result.
        return "[Desktop Entry]\nType=Application\nName=Foreign\nExec=" + exec + "\n";
    }
    // An executable file; `name` may hold folders.
    std::string program(const std::string& name) {
        // A second call with the same name rewrites the file and returns the same path, which lets
        // a test call it again for the expected value.
        const std::string path = root.path() + "/bin/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // A bundle with an executable, as the agent is.
    std::string makeBundle(const std::string& name) {
        const std::string bundle = root.path() + "/apps/" + name;
        fs::create_directories(bundle + "/Contents/MacOS");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>Run It</string></dict></plist>";
        // The space in the executable's name means that an Exec for any of these bundles has to
        // keep it in one word.
        std::ofstream(bundle + "/Contents/MacOS/Run It") << "#!/bin/sh\n";
        fs::permissions(bundle + "/Contents/MacOS/Run It", fs::perms::owner_all);
        return bundle;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& item : store.items()) out.push_back(item.path);
        return out;
    }

    ::platform::testing::TempFolder root;
    AutostartStore store;
};

TEST_F(AutostartStoreTest, EveryEntryTheSessionWouldStartIsListedByName) {
    const std::string alpha = program("alpha");
    const std::string myApp = program("My App/run");
    write(user(), "a.desktop", app(alpha + " --now"));
    // The listed path is the bare program: quotes, the %U field code and, in the entry above, the
    // --now argument are not part of it.
    write(user(), "b.desktop", app("\"" + myApp + "\" %U"));
    write(user(), "c.desktop", "Exec=/bin/true\n");                     // no group
    write(user(), "d.desktop", app("/bin/d") + "Hidden=true\n");        // deleted
    write(user(), "e.desktop", "[Desktop Entry]\nType=Link\nURL=x\n");  // not an application
    write(user(), "f.desktop", app("\"/unbalanced"));
    write(user(), "notes.txt", app("/bin/notes"));
    write(systemA(), "a.desktop", app(program("system-alpha")));  // the user's file wins
    write(systemA(), "s.desktop", app(program("sys-a")));
    write(systemB(), "s.desktop", app(program("sys-b")));  // the earlier folder wins
    write(systemB(), "t.desktop", app(program("sys-t")));
    // The user's entries come first, in order of file name, then those of each system folder. Of
    // two files with the same name only the one from the earlier folder counts, so a.desktop and
    // s.desktop appear once each.
    EXPECT_EQ(paths(), (std::vector<std::string>{alpha, myApp, program("sys-a"), program("sys-t")}));
    // A foreign entry that would start has no value here, unlike the store's own items, which say
    // false or true.
    for (const auto& item : store.items()) EXPECT_FALSE(item.hidden.has_value());
}

TEST_F(AutostartStoreTest, AProgramWithoutAFolderIsFoundOnThePath) {
    const std::string bin = root.path() + "/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/tool") << "";
    fs::permissions(bin + "/tool", fs::perms::owner_all);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The first folder does not exist, so the search has to go on to the second.
    setenv("PATH", (root.path() + "/none:" + bin).c_str(), 1);
    write(user(), "a.desktop", app("tool -x"));
    write(user(), "b.desktop", app("missing-tool"));
    // Listed while the changed PATH is in force, since the lookup happens then; PATH is put back
    // before anything is checked.
    const auto found = paths();
    setenv("PATH", saved.c_str(), 1);
    // A program that is not found stays in the listing under the name its Exec gives.
    EXPECT_EQ(found, (std::vector<std::string>{bin + "/tool", "missing-tool"}));
}

TEST_F(AutostartStoreTest, AddedItemsComeLastWithAnExecThatStartsTheBundle) {
    // By file name zzz.desktop would sort after vantle-login-item-1.desktop, so finding it first
    // shows that added items come last by rule and not by chance of their names.
    write(user(), "zzz.desktop", app("/usr/bin/zzz"));
    // Space, double quotes, $ and % each mean something in an Exec line, so the name fails to come
    // back if one of them is not handled.
    const std::string agent = makeBundle("Vantle \"Agent\" $1 100%.app");
    ASSERT_EQ(store.add(agent, false), 0);
    const std::string other = makeBundle("Other.app");
    ASSERT_EQ(store.add(other, true), 0);

    const auto items = store.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].path, agent);
    EXPECT_EQ(items[1].hidden, false);
    EXPECT_EQ(items[2].path, other);
    EXPECT_EQ(items[2].hidden, true);
    EXPECT_EQ(items[1].file, user() + "/vantle-login-item-1.desktop");

    // The Exec, read back as a launcher reads it, leads to the bundle's executable.
    const auto entry = parseDesktopEntry(readFile(items[1].file));
    ASSERT_TRUE(entry);
    const auto args = splitExec(*entry->value("Exec"));
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 1u);
    // Both sides are resolved, because the Exec may reach the executable through a link.
    EXPECT_EQ(fs::canonical(args->front()), fs::canonical(agent + "/Contents/MacOS/Run It"));
    // Once the program is gone (its package removed), the session skips the entry.
    EXPECT_EQ(fs::canonical(*entry->value("TryExec")), fs::canonical(agent + "/Contents/MacOS/Run It"));
    struct stat info {};
    ASSERT_EQ(::stat(items[1].file.c_str(), &info), 0);
    // The mask drops the file type bits. 0644 lets the session read the entry and its owner alone
    // write it.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Run only where the validator is installed. The file name goes to a shell in single quotes.
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const std::string check = "/usr/bin/desktop-file-validate '" + items[2].file + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    // No temporary files are left behind.
    int files = 0;
    // A name starting with a dot counts as 100, so one left-over temporary file gives 103 instead
    // of 3. The three are zzz.desktop and the two added items.
    for (const auto& e : fs::directory_iterator(user())) files += e.path().filename().string().front() == '.' ? 100 : 1;
    EXPECT_EQ(files, 3);
    for (const auto& e : fs::directory_iterator(links())) EXPECT_NE(e.path().filename().string().front(), '.');
}

TEST_F(AutostartStoreTest, NothingToStartIsNotAdded) {
    // A path that does not exist, a relative path and a folder without bundle contents get the
    // same code.
    EXPECT_EQ(store.add(root.path() + "/nothing.app", false), -43);
    EXPECT_EQ(store.add("bin/true", false), -43);
    fs::create_directories(root.path() + "/NotABundle.app");
    EXPECT_EQ(store.add(root.path() + "/NotABundle.app", false), -43);
    // The refused adds must not have made the folder as a side effect.
    EXPECT_FALSE(fs::exists(user()));
    // A missing folder is made for the first item.
    EXPECT_EQ(store.add(makeBundle("Agent.app"), false), 0);
    EXPECT_EQ(paths(), std::vector<std::string>{root.path() + "/apps/Agent.app"});
}

TEST_F(AutostartStoreTest, RemovingDeletesOnlyTheNamedItem) {
    const std::string foreignUser = write(user(), "a.desktop", app("/usr/bin/alpha"));
    // Both folders have an s.desktop, so the listing holds the user's one only, as number 2.
    write(user(), "s.desktop", app("/usr/bin/user-s"));  // overrides a system entry
    const std::string systemS = write(systemA(), "s.desktop", app("/usr/bin/sys-s"));
    const std::string systemT = write(systemA(), "t.desktop", app("/usr/bin/sys-t"));
    ASSERT_EQ(store.add(makeBundle("Agent.app"), false), 0);
    const std::string before = readFile(foreignUser);
    const std::string systemBefore = readFile(systemS);
    ASSERT_EQ(paths(), (std::vector<std::string>{"/usr/bin/alpha", "/usr/bin/user-s", "/usr/bin/sys-t",
                                                 root.path() + "/apps/Agent.app"}));

    // Removing from the highest number down leaves the lower numbers as they were in the listing
    // above.
    EXPECT_EQ(store.remove(4, store.items()), 0);  // ours: its file goes
    EXPECT_FALSE(fs::exists(user() + "/vantle-login-item-1.desktop"));
    EXPECT_EQ(store.remove(3, store.items()), 0);  // a system entry: the user's override hides it
    // Deleting the user's s.desktop would bring the system's one back into force, so it is
    // replaced by an entry with Hidden=true instead.
    EXPECT_EQ(store.remove(2, store.items()), 0);  // the user's file over a system entry: the override hides both
    EXPECT_EQ(paths(), std::vector<std::string>{"/usr/bin/alpha"});
    for (const char* name : {"/s.desktop", "/t.desktop"}) {
        const auto entry = parseDesktopEntry(readFile(user() + name));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->value("Hidden"), "true");
    }
    // System files stay as they are; hiding them happens in the user's folder alone.
    EXPECT_EQ(readFile(systemS), systemBefore);
    EXPECT_TRUE(fs::exists(systemT));
    EXPECT_EQ(readFile(foreignUser), before);

    // One item is left, so 2 lies past the end and 0 before the start, as numbers begin at 1.
    EXPECT_EQ(store.remove(2, store.items()), -1728);
    EXPECT_EQ(store.remove(0, store.items()), -1728);
    // No system folder has an a.desktop, so nothing would reappear and the file can simply go.
    EXPECT_EQ(store.remove(1, store.items()), 0);  // a foreign entry of the user's only
    EXPECT_FALSE(fs::exists(foreignUser));
}

TEST_F(AutostartStoreTest, EntriesTheSessionWouldNotStartAreListedHidden) {
    // A list of desktops in order of preference: a key may match ubuntu or GNOME, and the order
    // decides when two keys disagree.
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    // PATH holds the temporary folder alone, so bare names such as prog and gone-tool are looked
    // up there and not among the machine's programs.
    const ScopedEnv path("PATH", root.path() + "/bin");
    const std::string prog = program("prog");
    const std::string spaced = program("my tool");
    const std::string gone = root.path() + "/bin/gone";
    // Deleted entries are missing from the listing, Started ones are listed without a hidden
    // value, and Hidden ones are listed with true.
    enum class Seen { Deleted, Started, Hidden };
    struct Case {
        std::string keys;
        Seen seen;
        std::string exec;  // empty: `prog`
        std::string path;  // empty: `prog`
    };
    // The last rows start a program through env. In "env LANG=C FOO=1 prog --now" the assignments
    // are passed over and prog is the item's program; with "-u HOME" the option's argument is
    // passed over too, so HOME is not taken for it.
    const std::vector<Case> cases = {
        {"Hidden=true", Seen::Deleted, "", ""},
        {"Hidden=1", Seen::Deleted, "", ""},
        {"Hidden=true  ", Seen::Deleted, "", ""},
        {"Hidden=false", Seen::Started, "", ""},
        {"Hidden=0 ", Seen::Started, "", ""},
        {"TryExec=" + prog, Seen::Started, "", ""},
        {"TryExec=prog", Seen::Started, "", ""},  // found on the PATH
        {"TryExec=" + gone, Seen::Hidden, "", ""},
        {"TryExec=gone-tool", Seen::Hidden, "", ""},
        {"TryExec=" + root.path() + "/bin", Seen::Hidden, "", ""},  // a folder
        {"OnlyShowIn=KDE;XFCE;", Seen::Hidden, "", ""},
        {"OnlyShowIn=XFCE;GNOME;", Seen::Started, "", ""},
        {"NotShowIn=GNOME;", Seen::Hidden, "", ""},
        {"NotShowIn=KDE;", Seen::Started, "", ""},
        {"OnlyShowIn=ubuntu;\nNotShowIn=GNOME;", Seen::Started, "", ""},  // the first desktop named decides
        {"X-GNOME-Autostart-enabled=false", Seen::Hidden, "", ""},
        {"X-GNOME-Autostart-enabled=false ", Seen::Hidden, "", ""},
        {"X-GNOME-Autostart-enabled=0", Seen::Hidden, "", ""},
        {"X-GNOME-Autostart-enabled=true", Seen::Started, "", ""},
        {"", Seen::Hidden, gone + " --now", gone},  // its program is gone
        {"", Seen::Started, "'" + spaced + "' --now", spaced},
        {"", Seen::Started, "env LANG=C FOO=1 prog --now", prog},
        {"", Seen::Started, "/usr/bin/env -u HOME -i A=b " + prog, prog},
    };
    // Numbering from 100 gives each case a file name of its own, such as c100.desktop for the
    // first, by which it is found again below.
    for (std::size_t i = 0; i < cases.size(); ++i)
        write(user(), "c" + std::to_string(100 + i) + ".desktop",
              app(cases[i].exec.empty() ? prog : cases[i].exec) + cases[i].keys + "\n");
    const auto items = store.items();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.keys + " Exec=" + c.exec);
        // Looked up by file name and not by position, since deleted entries are absent and shift
        // those after them.
        const auto item = std::find_if(items.begin(), items.end(), [&](const LoginItem& it) {
            return it.fileName == "c" + std::to_string(100 + i) + ".desktop";
        });
        if (c.seen == Seen::Deleted) {
            EXPECT_EQ(item, items.end());
            continue;
        }
        ASSERT_NE(item, items.end());
        EXPECT_EQ(item->path, c.path.empty() ? prog : c.path);
        EXPECT_EQ(item->hidden, c.seen == Seen::Hidden ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST_F(AutostartStoreTest, OurOwnItemTurnedOffByTheDesktopIsHidden) {
    ASSERT_EQ(store.add(makeBundle("Agent.app"), false), 0);
    const std::string file = store.items().at(0).file;
    EXPECT_EQ(store.items().at(0).hidden, false);
    // Appended, so the store's own keys stay and this one alone turns hidden from false to true.
    std::ofstream(file, std::ios::app) << "X-GNOME-Autostart-enabled=false\n";  // as GNOME's settings do
    EXPECT_EQ(store.items().at(0).hidden, true);
    EXPECT_EQ(store.items().at(0).path, root.path() + "/apps/Agent.app");
}

TEST_F(AutostartStoreTest, ADeleteNamesTheEntryOfTheListingItWasNumberedBy) {
    const std::string b = write(user(), "b.desktop", app(program("b")));
    const std::string c = write(user(), "c.desktop", app(program("c")));
    LoginItemService service(store);
    // The service numbers by the listing it last gave, so before any list() there is no number it
    // accepts.
    EXPECT_EQ(service.remove(1), -1728);  // nothing listed yet

    // Another program adds an entry that comes first between the listing and
    // the delete: the listed second one, not what is second now, is meant.
    ASSERT_EQ(service.list().size(), 2u);
    const std::string a = write(user(), "a.desktop", app(program("a")));
    // The listing was b, c and the folder now holds a, b, c. Number 2 meant c, but b is second
    // now, so nothing is removed.
    EXPECT_EQ(service.remove(2), -1728);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c));

    // One goes: the listed third one is second now.
    ASSERT_EQ(service.list().size(), 3u);
    fs::remove(a);
    // The listing was a, b, c and a is gone. Number 3 meant c, which is second now, so this is
    // refused as well.
    EXPECT_EQ(service.remove(3), -1728);
    EXPECT_TRUE(fs::exists(b) && fs::exists(c));

    // Nothing changed: the listed entry goes, and the later ones move up as
    // they do in the asker's copy.
    ASSERT_EQ(service.list().size(), 2u);
    EXPECT_EQ(service.remove(1), 0);
    EXPECT_FALSE(fs::exists(b));
    // There is no new list() after the first removal: the service drops b from its own copy, so c
    // is number 1 there and number 2 no longer exists.
    EXPECT_EQ(service.remove(2), -1728);
    EXPECT_EQ(service.remove(1), 0);
    EXPECT_FALSE(fs::exists(c));
}

TEST_F(AutostartStoreTest, AFolderThatCannotBeWrittenChangesNothing) {
    // A file where the folder should be: nothing can be made below it.
    fs::create_directories(root.path() + "/config");
    // A file in the folder's place stops even a user whom permissions would not, such as root.
    std::ofstream(user()) << "not a folder";
    const AutostartStore blocked(user(), {systemA()}, links());
    write(systemA(), "s.desktop", app("/usr/bin/sys-s"));
    EXPECT_NE(blocked.add(makeBundle("Agent.app"), false), 0);
    // Hiding a system entry takes an override in the user's folder, which cannot be made here, so
    // the removal must report a failure and the entry stays listed.
    EXPECT_NE(blocked.remove(1, blocked.items()), 0);
    EXPECT_EQ(readFile(user()), "not a folder");
    ASSERT_EQ(blocked.items().size(), 1u);
}

TEST(DesktopEntry, ExecQuotingRoundTrips) {
    // The empty argument belongs here too: it has to come back as one empty word and not vanish.
    for (const std::string arg : {"/plain/path", "/with space/x", "/q\"uote", "/back\\slash", "/dollar$x", "/tick`x",
                                  "/percent%x", "/semi;colon", "/both 100%", ""}) {
        SCOPED_TRACE(arg);
        // Two layers, undone in reverse: quoting for the Exec line, then escaping for the file's
        // string values. Parsing takes off the second and splitExec the first.
        const std::string stored = escapeValue(quoteExecArgument(arg));
        // The %f is a field code for the launcher and not an argument, so splitting must leave it
        // out and give one word.
        const auto entry = parseDesktopEntry("[Desktop Entry]\nExec=" + stored + " %f\n");
        ASSERT_TRUE(entry);
        const auto args = splitExec(*entry->value("Exec"));
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, std::vector<std::string>{arg});
    }
    // One backslash becomes two by quoting, and escaping doubles each of those, so four are
    // stored. The surrounding quotes are not escaped.
    EXPECT_EQ(escapeValue(quoteExecArgument("/back\\slash")), "\"/back\\\\\\\\slash\"");
    EXPECT_EQ(quoteExecArgument("/a b"), "\"/a b\"");
}

}  // namespace
}  // namespace system_events
