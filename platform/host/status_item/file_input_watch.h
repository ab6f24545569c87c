// Watches the files a piece of work looked at (see file_inputs.h) and says
// when one of them no longer answers what the work saw: written, replaced,
// made or removed.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/foundation/files/file_inputs.h"

namespace platform::host {

class FileInputWatch final : public QObject {
    Q_OBJECT

public:
    explicit FileInputWatch(std::function<void()> changed, QObject* parent = nullptr);

    // Replaces what is watched; nothing is said of changes made before.
    void watch(std::vector<FileInput> inputs);
    void clear() { watch({}); }
    [[nodiscard]] const std::vector<FileInput>& inputs() const { return inputs_; }

private:
    void arm();
    void check();

    std::function<void()> changed_;
    std::vector<FileInput> inputs_;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // a writer's burst (write, rename) is looked at once
};

}  // namespace platform::host
