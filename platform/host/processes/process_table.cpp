#include "platform/host/processes/process_table.h"

#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

#include "platform/host/processes/login_session.h"
#include "platform/host/processes/proc.h"

namespace platform::host {

namespace {

struct Reading {
    uid_t uid = 0;
    ProcessTable table;
};

// Touched by the main thread only; the reader thread fills its own Reading,
// which is looked at once the thread is joined.
struct Shared {
    bool active = false;
    bool readerRunning = false;
    unsigned generation = 0;  // a queued end drops only the reading it was meant for
    pthread_t reader{};
    std::unique_ptr<Reading> pending;
    std::shared_ptr<const ProcessTable> table;
    uid_t uid = 0;

    // A process that ends before anyone asked must not free what the reader still fills.
    ~Shared() {
        if (readerRunning) pthread_join(reader, nullptr);
    }
};

Shared& shared() {
    static Shared state;
    return state;
}

ProcessRecord recordOf(pid_t pid) {
    ProcessRecord record;
    record.pid = pid;
    record.executable = executableOf(pid);
    if (record.executable) record.bundleExecutable = bundleExecutableOf(pid, *record.executable);
    return record;
}

void* readInBackground(void* argument) {
    auto* reading = static_cast<Reading*>(argument);
    reading->table = readProcessTable(reading->uid);
    return nullptr;
}

// The reading, once the reader has finished with it (or read here when no
// thread could be started).
const std::shared_ptr<const ProcessTable>& sharedTable() {
    Shared& s = shared();
    if (s.readerRunning) {
        pthread_join(s.reader, nullptr);
        s.readerRunning = false;
    }
    if (s.pending) {
        s.table = std::make_shared<const ProcessTable>(std::move(s.pending->table));
        s.pending.reset();
    }
    if (!s.table) s.table = std::make_shared<const ProcessTable>(readProcessTable(s.uid));
    return s.table;
}

}  // namespace

ProcessTable readProcessTable(uid_t uid) {
    ProcessTable table;
    for (const pid_t pid : processesInOwnSession(uid)) table.push_back(recordOf(pid));
    return table;
}

void beginSharedProcessTable() {
    stopSharingProcessTable();
    Shared& s = shared();
    s.active = true;
    ++s.generation;
    s.uid = getuid();
    s.pending = std::make_unique<Reading>();
    s.pending->uid = s.uid;
    s.readerRunning = pthread_create(&s.reader, nullptr, readInBackground, s.pending.get()) == 0;
    // Without a thread the first walk reads it in the caller's turn.
    if (!s.readerRunning) s.pending.reset();
}

void endSharedProcessTableAtFirstTurn() {
    if (!shared().active || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [generation = shared().generation] {
            if (shared().generation == generation) stopSharingProcessTable();
        },
        Qt::QueuedConnection);
}

void stopSharingProcessTable() {
    Shared& s = shared();
    if (s.readerRunning) {
        pthread_join(s.reader, nullptr);
        s.readerRunning = false;
    }
    s.pending.reset();
    s.table.reset();
    s.active = false;
}

std::shared_ptr<const ProcessTable> sharedProcessTable(uid_t uid) {
    if (!shared().active || shared().uid != uid) return nullptr;
    return sharedTable();
}

std::shared_ptr<const ProcessTable> processTableOfUser(uid_t uid) {
    if (auto table = sharedProcessTable(uid)) return table;
    return std::make_shared<const ProcessTable>(readProcessTable(uid));
}

std::optional<ProcessRecord> processRecordOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    if (shared().active) {
        const ProcessTable& table = *sharedTable();
        const auto it = std::lower_bound(table.begin(), table.end(), pid,
                                         [](const ProcessRecord& record, pid_t wanted) { return record.pid < wanted; });
        if (it != table.end() && it->pid == pid) return *it;
    }
    if (!inOwnSession(pid)) return std::nullopt;
    ProcessRecord record = recordOf(pid);
    if (!record.executable && !processExists(pid)) return std::nullopt;
    return record;
}

}  // namespace platform::host
