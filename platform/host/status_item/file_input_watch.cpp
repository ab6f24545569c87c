#include "platform/host/status_item/file_input_watch.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace platform::host {

namespace {

constexpr int kSettleMs = 50;
// Folders and files: a refresh looks at a handful; a flood is cut short.
constexpr int kMostWatched = 64;

// The path itself when it is there, and the folder it is (or would be) in,
// or the nearest one above that exists: so a file made later is seen too.
void addWatched(const QString& path, QSet<QString>& paths) {
    const QFileInfo info(path);
    if (info.exists()) paths.insert(info.absoluteFilePath());
    QDir folder = info.absoluteDir();
    while (!folder.exists() && !folder.isRoot())
        if (!folder.cdUp()) break;
    paths.insert(folder.absolutePath());
}

}  // namespace

FileInputWatch::FileInputWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { check(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &settle_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start));
}

void FileInputWatch::watch(std::vector<FileInput> inputs) {
    inputs_ = std::move(inputs);
    settle_.stop();
    arm();
}

void FileInputWatch::arm() {
    QSet<QString> wanted;
    for (const FileInput& input : inputs_) {
        if (wanted.size() >= kMostWatched) break;
        addWatched(QString::fromStdString(input.path), wanted);
    }
    const QStringList watched = watcher_.files() + watcher_.directories();
    QStringList gone;
    for (const QString& path : watched)
        if (!wanted.contains(path)) gone.append(path);
    if (!gone.isEmpty()) watcher_.removePaths(gone);
    QStringList added;
    for (const QString& path : wanted)
        if (!watched.contains(path)) added.append(path);
    if (!added.isEmpty()) watcher_.addPaths(added);
}

void FileInputWatch::check() {
    bool differs = false;
    for (const FileInput& input : inputs_)
        if (!input.unchanged()) {
            differs = true;
            break;
        }
    // A file replaced by a rename is a new file to watch; one made is watched now.
    arm();
    if (differs && changed_) changed_();
}

}  // namespace platform::host
