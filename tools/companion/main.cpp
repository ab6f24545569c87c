// Vantle Scan, the suite's scanning application: it speaks the agent's event
// protocol, keeps the settings file the agent reads, runs the jobs of that
// file on a SANE scanner, and logs every event it receives or sends (see
// README).
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "companion_window.h"
#include "event_log.h"
#include "file_placing.h"
#include "job_choice.h"
#include "page_encoding.h"
#include "platform/command_line/command_line.h"
#include "platform/foundation/events/apple_events.h"
#include "platform/foundation/files/bundle.h"
#include "platform/foundation/formats/property_list.h"
#include "platform/host/host_event_transport.h"
#include "platform/services/backends.h"
#include "scan_job_runner.h"
#include "settings_store.h"

using namespace platform;

namespace {

// The handlers for Cnct, Data, actW, verI and Scan are registered under this class, and sendButton
// sends its own Cnct with it. The status query in askStatus goes out under a different class.
constexpr AEEventClass kCompanionClass = fourCC("mwZK");

// The settings file's path is derived from this value, so the window run and the command-line run
// work on one file only as long as both get the same identifier. Without a bundle, or without an
// identifier in it, the fixed name is used.
std::string ownIdentifier() {
    auto own = Bundle::mainBundle();
    return own && own->bundleIdentifier() ? *own->bundleIdentifier() : "org.vantle.scan";
}

// The bundle's information dictionary can name another agent. Every event built by eventToAgent is
// addressed to the result.
std::string agentIdentifier() {
    auto own = Bundle::mainBundle();
    auto value = own ? stringValue(own->objectForInfoDictionaryKey("VantleAgentIdentifier")) : std::nullopt;
    return value.value_or("org.vantle.agent");
}

// The version the agent's about panel shows too, from our information dictionary.
std::string ownVersion() {
    auto own = Bundle::mainBundle();
    auto value = own ? stringValue(own->objectForInfoDictionaryKey("CFBundleShortVersionString")) : std::nullopt;
    return value.value_or("");
}

// The status belongs to events that were sent or answered. It is left out for received events and
// for replies, which have no sending result of their own.
void logEvent(const AppleEvent& event, const char* direction, std::optional<OSStatus> status = std::nullopt) {
    companion::appendToEventLog(companion::eventToJson(event, direction, timeIntervalSince1970(), status));
}

// Everything that reaches us is logged as it arrives, also what we cannot
// decode or have no handler for, and every answer once it went out.
void logIncoming(Platform& desktop) {
    // Only the host transport can be traced. With any other one the function returns quietly, and
    // just the events that askStatus and sendButton log themselves reach the log.
    auto* transport = dynamic_cast<host::HostEventTransport*>(&desktop.eventTransport());
    if (!transport) return;
    transport->setTrace(host::HostEventTransport::Trace{
        [](const AppleEvent& event) { logEvent(event, "received"); },
        [](const std::vector<std::uint8_t>& message) {
            // There is no event to describe here, so the raw bytes are logged with the time.
            companion::appendToEventLog(companion::undecodableToJson(message, timeIntervalSince1970()));
        },
        [](const AppleEvent& reply, bool sent) { logEvent(reply, "answered", sent ? noErr : connectionInvalid); }});
}

// Builds an event without parameters, addressed by bundle identifier; the caller adds its
// parameters and sends it.
AppleEvent eventToAgent(AEEventClass eventClass, AEEventID eventID) {
    const std::string agent = agentIdentifier();
    AEDesc target;
    AECreateDesc(typeApplicationBundleID, agent.data(), agent.size(), &target);
    AppleEvent event;
    AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    return event;
}

// The keyword's type admits only literals of exactly four characters plus the terminator, so a
// code of the wrong length does not compile. The result is empty when the parameter cannot be had
// as a 32-bit integer, and the callers here then take 0.
std::optional<std::int32_t> int32Param(const AppleEvent& event, const char (&keyword)[5]) {
    std::int32_t value = 0;
    DescType actual = 0;
    std::size_t size = 0;
    if (AEGetParamPtr(&event, fourCC(keyword), typeSInt32, &actual, &value, sizeof value, &size) != noErr)
        return std::nullopt;
    return value;
}

// On standard error with status 2, or asked for with --help.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: VantleScan                      run (the agent starts it this way)\n"
                 "       VantleScan --send-button N [--launch]\n"
                 "                                      send the button action event to the agent\n"
                 "       VantleScan --settings           print the settings the agent reads\n"
                 "       VantleScan --set modal|state|start-on-connect|login VALUE\n"
                 "       VantleScan --add-job TITLE NUMBER BUTTON TYPE [ICON-PATH]\n"
                 "       VantleScan --set-scan device|resolution|mode|source|page|format|folder VALUE\n"
                 "       VantleScan --set-scan compression auto|lossless|jpeg | quality 1-100\n"
                 "       VantleScan --set-scan ocr on|off | language NAME (Tesseract's, e.g. eng, deu+eng)\n"
                 "       VantleScan --remove-job NUMBER | --clear-jobs | --no-job-list\n"
                 "       VantleScan --version | --help\n");
    return asked ? 0 : 2;
}

// Takes the text only as a whole: "12" gives 12, while "12x" and an empty text give false. On
// false, *out keeps its old value.
bool parseInt(const char* text, std::int32_t* out) {
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an error left by an earlier
    // call would make a good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The range check matters where long has 64 bits: 3000000000 passes strtol there without an
    // error but does not fit the 32-bit result.
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

void printSettings(const companion::Settings& s) {
    std::printf("modal %d\nstate %d\nstart-on-connect %d\nlogin %d\n", s.modal, s.appState, s.startOnConnect,
                s.showInLogin);
    // Without a job list the scan settings are not printed either, only the four general values
    // above.
    if (!s.hasJobList) {
        std::printf("no job list\n");
        return;
    }
    const companion::ScanSettings& scan = s.scan;
    std::printf(
        "scan device \"%s\" resolution %d mode \"%s\" source \"%s\" page \"%s\" format \"%s\" folder \"%s\" "
        "compression \"%s\" quality %d ocr \"%s\" language \"%s\"\n",
        scan.device.c_str(), scan.resolution, scan.mode.c_str(), scan.source.c_str(), scan.page.c_str(),
        scan.format.c_str(), scan.folder.c_str(), scan.compression.c_str(), scan.quality, scan.ocr.c_str(),
        scan.language.c_str());
    for (const auto& j : s.jobs)
        std::printf("job %d \"%s\" button %d type %d%s%s\n", j.number, j.title.c_str(), j.buttonState, j.functionType,
                    j.iconPath ? " icon " : "", j.iconPath ? j.iconPath->c_str() : "");
}

// The settings commands; -1 when the arguments are not one of them.
int settingsCommand(int argc, char** argv) {
    // Each changing command edits the copy in s, and the one save at the end writes it. A refused
    // value returns through usage before that, so the file stays as it was.
    const std::string path = companion::settingsFilePath(ownIdentifier());
    companion::Settings s = companion::loadSettings(path).value_or(companion::defaultSettings());
    const std::string_view command = argv[1];
    std::int32_t a = 0, b = 0, c = 0;
    // Returns before the save, so merely looking at the settings writes nothing.
    if (command == "--settings" && argc == 2) {
        std::printf("file %s\n", path.c_str());
        printSettings(s);
        return 0;
    }
    // The number is parsed as part of the condition: with "--set modal yes" no branch matches, and
    // the command ends at the -1 below. For the three on/off settings any number but 0 means on;
    // state keeps the number itself.
    if (command == "--set" && argc == 4 && parseInt(argv[3], &a)) {
        const std::string_view name = argv[2];
        if (name == "modal")
            s.modal = a != 0;
        else if (name == "state")
            s.appState = a;
        else if (name == "start-on-connect")
            s.startOnConnect = a != 0;
        else if (name == "login")
            s.showInLogin = a != 0;
        else
            return usage();
    } else if (command == "--set-scan" && argc == 4) {
        const std::string_view name = argv[2];
        companion::ScanSettings& scan = s.scan;
        // Name and value are tested together, so a known name with a bad value, such as quality
        // 101, falls through the whole chain to usage. An empty page and resolution 0 are
        // accepted.
        if (name == "resolution" && parseInt(argv[3], &a) && a >= 0)
            scan.resolution = a;
        else if (name == "device")
            scan.device = argv[3];
        else if (name == "mode")
            scan.mode = argv[3];
        else if (name == "source")
            scan.source = argv[3];
        else if (name == "page" && (companion::pageSizeMm(argv[3]) || argv[3][0] == '\0'))
            scan.page = argv[3];
        else if (name == "format" && (std::string_view(argv[3]) == "pdf" || std::string_view(argv[3]) == "png" ||
                                      std::string_view(argv[3]) == "jpeg"))
            scan.format = argv[3];
        else if (name == "folder")
            scan.folder = argv[3];
        else if (name == "compression" && companion::compressionNamed(argv[3]))
            scan.compression = argv[3];
        else if (name == "quality" && parseInt(argv[3], &a) && a >= 1 && a <= 100)
            scan.quality = a;
        else if (name == "ocr" && (std::string_view(argv[3]) == "on" || std::string_view(argv[3]) == "off"))
            scan.ocr = argv[3];
        else if (name == "language")
            scan.language = argv[3];
        else
            return usage();
    } else if (command == "--add-job" && (argc == 6 || argc == 7) && parseInt(argv[3], &a) && parseInt(argv[4], &b) &&
               parseInt(argv[5], &c)) {
        // Adding a job also switches the list on, so a job added after --no-job-list counts at
        // once.
        s.hasJobList = true;
        s.jobs.push_back(
            companion::Job{argv[2], a, b, c, argc == 7 ? std::optional<std::string>(argv[6]) : std::nullopt});
    } else if (command == "--remove-job" && argc == 3 && parseInt(argv[2], &a)) {
        // Removes every job with this number. If none has it, the unchanged settings are still
        // saved and printed.
        std::erase_if(s.jobs, [a](const companion::Job& j) { return j.number == a; });
    } else if (command == "--clear-jobs" && argc == 2) {
        // An empty list is not the same as no list: here hasJobList stays true with no jobs in it,
        // while --no-job-list makes it false.
        s.hasJobList = true;
        s.jobs.clear();
    } else if (command == "--no-job-list" && argc == 2) {
        s.hasJobList = false;
        s.jobs.clear();
    } else {
        // Cannot be mistaken for an exit status, since the other paths return 0, 1 or 2; main
        // turns it into the usage text.
        return -1;
    }
    std::string error;
    if (!companion::saveSettings(path, s, &error)) {
        std::fprintf(stderr, "VantleScan: %s\n", error.c_str());
        return 1;
    }
    printSettings(s);
    return 0;
}

// Exit status 2 means wrong arguments, 1 that the event could not be sent, 0 that it went out.
int sendButton(int argc, char** argv) {
    std::int32_t button = 0;
    if (argc < 3 || !parseInt(argv[2], &button)) return usage();
    const bool launch = argc == 4 && std::strcmp(argv[3], "--launch") == 0;
    if (argc > 4 || (argc == 4 && !launch)) return usage();
    AppleEvent event = eventToAgent(kCompanionClass, fourCC("Cnct"));
    const std::int32_t launchFlag = launch ? 1 : 0;
    AEPutParamPtr(&event, fourCC("PmSt"), typeSInt32, &button, sizeof button);
    AEPutParamPtr(&event, fourCC("PmLa"), typeSInt32, &launchFlag, sizeof launchFlag);
    // No reply is asked for, so the status speaks of the sending and not of what the agent did
    // with the button.
    const OSStatus status = AESendMessage(&event, nullptr, kAECanInteract, kAEDefaultTimeout);
    // Logged before the status is looked at, so that a failed sending is in the log too.
    logEvent(event, "sent", status);
    if (status != noErr) {
        std::fprintf(stderr, "VantleScan: the agent did not take the event (status %d)\n", status);
        return 1;
    }
    return 0;
}

// The run with a window. The constructor writes the settings file, shows the window, registers the
// event handlers and queues the status query; after that everything happens in callbacks from the
// main loop. Three of them can start a job, askStatus, onConnect and onScan, and all three reload
// the settings first and go through runJob.
class Companion {
public:
    Companion() : settingsPath_(companion::settingsFilePath(ownIdentifier())) {
        saveSettings();
        // Stands until askStatus has an answer or an error to show, or an event changes it.
        window_.setStatus("Started by hand.");
        window_.show();

        auto* manager = AppleEventManager::sharedAppleEventManager();
        // The stored closure copies this and fn, because the handle lambda is gone when events
        // arrive. The object must therefore stay in place while events are delivered; main keeps
        // it on its stack for the whole main loop.
        auto handle = [this](const char(&id)[5], void (Companion::*fn)(const AppleEvent&, AppleEvent&)) {
            AppleEventManager::sharedAppleEventManager()->setEventHandler(
                [this, fn](const AppleEvent& e, AppleEvent& r) { (this->*fn)(e, r); }, kCompanionClass, fourCC(id));
        };
        handle("Cnct", &Companion::onConnect);
        handle("Data", &Companion::onData);
        handle("actW", &Companion::onActiveWindow);
        handle("verI", &Companion::onVersion);
        handle("Scan", &Companion::onScan);
        manager->setEventHandler(
            [this](const AppleEvent&, AppleEvent&) {
                window_.addLine("quit: the agent asks us to quit");
                // Quitting is left to the next turn of the loop, so that this handler can return
                // first.
                QTimer::singleShot(0, [] { QApplication::quit(); });
            },
            fourCC("aevt"), fourCC("quit"));

        // Announce ourselves once the loop runs, so the answer can be shown.
        QTimer::singleShot(0, [this] { askStatus(); });
    }

private:
    // The file is read anew first: `VantleScan --set ...` may have changed it
    // since, and writing our older copy would undo that.
    void saveSettings() {
        // When loading yields nothing, the copy in memory is kept and written out.
        settings_ = companion::loadSettings(settingsPath_).value_or(settings_);
        std::string error;
        if (!companion::saveSettings(settingsPath_, settings_, &error))
            std::fprintf(stderr, "VantleScan: %s\n", error.c_str());
    }

    // Asks the agent why we were started, shows the answer, and runs the job when the launch was
    // for one. Launch type 1 carries a job number in data, type 2 a button; for the others data is
    // shown as the connect status.
    void askStatus() {
        AppleEvent query = eventToAgent(fourCC("rbJX"), fourCC("CkSt"));
        AppleEvent reply;
        // Apple Event timeouts count in ticks of a sixtieth of a second, so 10 * 60 is ten
        // seconds. The call returns only with the reply or an error.
        const OSStatus status = AESendMessage(&query, &reply, kAEWaitReply | kAECanInteract, 10 * 60);
        logEvent(query, "sent", status);
        if (status != noErr) {
            window_.setStatus(QString("No answer from the agent (status %1).").arg(status));
            return;
        }
        logEvent(reply, "reply");
        AEDesc answer;
        if (AEGetParamDesc(&reply, fourCC("Rtrn"), typeAppParameters, &answer) != noErr) return;
        auto dict = propertyListFromData(answer.data);
        const auto* d = dict ? dict->as<Dictionary>() : nullptr;
        if (!d) return;
        // A missing key or a value that is no number counts as 0, and launch type 0 starts no job.
        auto number = [d](const char* key) -> long long {
            auto v = d->objectForKey(key);
            return v && v->is<Number>() ? static_cast<long long>(v->as<Number>()->int64Value()) : 0;
        };
        const long long type = number("KIVCom_LaunchType");
        const long long data = number("KIVCom_DataForScan");
        // The launching button's job is started below, so the button is noted as already seen. If
        // the launch was by button 3 and a Cnct event then reports 3 still held, onConnect starts
        // nothing.
        if (type == 2) lastButton_ = static_cast<std::uint32_t>(data);
        QString why = type == 2   ? QString("Started by scanner button %1.").arg(data)
                      : type == 1 ? QString("Started to run job %1.").arg(data)
                                  : QString("Started; scanner connect status %1.").arg(data);
        window_.setStatus(why + QString("  (launch type %1, data %2)").arg(type).arg(data));
        std::printf("launch type %lld data %lld\n", type, data);
        // Output to a pipe is buffered in blocks; without the flush a reading program would see
        // the line much later.
        std::fflush(stdout);
        if (type == 1 || type == 2) {
            reloadSettings();
            runJob(jobForLaunch(settings_, type, data),
                   type == 1 ? QString("job %1").arg(data) : QString("button %1").arg(data));
        }
    }

    // Unlike saveSettings this only reads. It is called before a job is looked up, so that a job
    // added with --add-job while the window is open is found.
    void reloadSettings() { settings_ = companion::loadSettings(settingsPath_).value_or(settings_); }

    // The caller has looked the job up already, and an empty one is reported here. The text in
    // asked only names the request in the window's messages.
    void runJob(const std::optional<companion::Job>& job, const QString& asked) {
        if (!job) {
            window_.addLine(QString("No job for %1").arg(asked));
            window_.setStatus(QString("There is no job for %1.").arg(asked));
            return;
        }
        if (!runner_.start(*job, settings_.scan)) {
            window_.addLine(QString("A scan is running: %1 waits for its end").arg(asked));
            window_.setStatus("A scan is running already. Wait for it to end, or cancel it.");
            return;
        }
        // Both texts go in with one arg call. With two chained calls, a title containing "%2"
        // would itself be filled in by the second.
        window_.setStatus(QString("Running \"%1\" (%2).").arg(QString::fromStdString(job->title), asked));
    }

    void onConnect(const AppleEvent& e, AppleEvent&) {
        std::int16_t connect = 0;
        DescType actual = 0;
        std::size_t size = 0;
        // The connect status is a 16-bit parameter, so it is not read through int32Param like the
        // other two.
        AEGetParamPtr(&e, fourCC("Parm"), typeSInt16, &actual, &connect, sizeof connect, &size);
        const auto button = static_cast<std::uint32_t>(int32Param(e, "PmSt").value_or(0));
        window_.addLine(QString("Cnct: connect status %1, button %2, app %3")
                            .arg(connect)
                            .arg(button)
                            .arg(int32Param(e, "PmLa").value_or(0)));
        window_.setStatus(connect == 0 ? (button ? QString("Scanner ready, button %1 pressed.").arg(button)
                                                 : QString("Scanner ready."))
                                       : QString("No scanner (status %1).").arg(connect));
        // A new press while we run starts its job; a button still held is
        // reported again at every change and starts nothing more.
        const std::uint32_t pressed = connect == 0 ? button : 0;
        // Reports of button 0, 2, 2, 0, 2 from a ready scanner start a job at the second and at
        // the fifth.
        if (pressed != 0 && pressed != lastButton_) {
            reloadSettings();
            runJob(companion::jobForButton(settings_, pressed), QString("button %1").arg(pressed));
        }
        // A report without a scanner leaves the remembered button alone, so a button held through
        // a short disconnection does not count as pressed anew.
        if (connect == 0) lastButton_ = pressed;
    }

    void onData(const AppleEvent&, AppleEvent& reply) {
        saveSettings();  // the agent reads the file as soon as this answer arrives
        const std::int32_t result = 0;
        AEPutParamPtr(&reply, fourCC("Rtrn"), typeSInt32, &result, sizeof result);
        window_.addLine("Data: settings written for the agent");
    }

    void onActiveWindow(const AppleEvent&, AppleEvent&) {
        window_.addLine("actW: bringing the window to the front");
        // A window that was closed has to be visible again before it can be raised and take the
        // focus.
        window_.show();
        window_.raise();
        window_.activateWindow();
    }

    void onVersion(const AppleEvent&, AppleEvent&) {
        window_.addLine("verI: showing the version");
        // Answered at once; the agent waits for this reply.
        auto* box = new QMessageBox(QMessageBox::Information, "Vantle Scan",
                                    QString("Vantle Scan, version %1").arg(QString::fromStdString(ownVersion())),
                                    QMessageBox::Ok, &window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, where exec() would hold this handler, and with it the reply,
        // until the box is closed. The box then deletes itself on closing.
        box->open();
    }

    // A missing parameter is looked up as job 0, like any other number.
    void onScan(const AppleEvent& e, AppleEvent&) {
        const std::int32_t job = int32Param(e, "Parm").value_or(0);
        window_.addLine(QString("Scan: running job %1").arg(job));
        reloadSettings();
        runJob(companion::jobNumbered(settings_, job), QString("job %1").arg(job));
    }

    std::string settingsPath_;
    companion::Settings settings_ = companion::defaultSettings();
    // Must stay declared before runner_, which is given a reference to it: members are built in
    // this order and destroyed in reverse.
    companion::CompanionWindow window_;
    companion::ScanJobRunner runner_{window_};
    // The button in the last report from a ready scanner, or the one that launched us; 0 when none
    // was held.
    std::uint32_t lastButton_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Version and help are answered before the platform is made, so they need nothing from it.
    if (command_line::asksVersion(argc, argv)) return command_line::printVersion("VantleScan");
    if (command_line::asksHelp(argc, argv)) return usage(true);
    // Read before any thread runs: reading it means setting it for a moment.
    companion::processUmask();
    // Only the run without arguments shows a window; the rest works without a display.
    auto desktop = makeHostPlatform(argc, argv, {.windowless = argc >= 2});
    install(desktop.get());
    int status = 0;
    if (argc >= 2 && std::strcmp(argv[1], "--send-button") == 0) {
        status = sendButton(argc, argv);
    } else if (argc >= 2) {
        status = settingsCommand(argc, argv);
        if (status == -1) status = usage();
    } else {
        // The trace is set before the handlers exist, so no event can be handled without being
        // logged.
        logIncoming(*desktop);
        Companion companion;
        status = desktop->runMainLoop();
    }
    // The Companion lives in the block above and is gone by now, so its window and runner are
    // destroyed while the platform is still installed.
    install(nullptr);
    return status;
}
