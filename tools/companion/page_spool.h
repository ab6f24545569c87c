// The pages of a job, kept on disk as they are scanned so that memory holds
// one page however long the feeder run, and kept until a document holds
// them: a failed save leaves them here to be saved elsewhere. A writer takes
// them one at a time.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>

namespace companion {

struct ScannedPage {
    QImage image;
    int dpi = 0;
    // Scanned as 1-bit: kept as grey pixels, all black or white.
    bool lineArt = false;
};

class PageSpool {
public:
    // A fresh folder of its own under `parent` (made when missing); an
    // invalid spool when it cannot be made.
    explicit PageSpool(const QString& parent);
    // Removes the pages; a spool whose pages were never saved keeps them (see keepOnDisk).
    ~PageSpool();
    PageSpool(const PageSpool&) = delete;
    PageSpool& operator=(const PageSpool&) = delete;

    bool valid() const { return !folder_.isEmpty(); }
    const QString& folder() const { return folder_; }
    // Errno of the write on failure, 0 when the page is on disk.
    int add(const ScannedPage& page);
    std::size_t count() const { return count_; }
    // The page numbered from 0; a null image when it cannot be read back.
    ScannedPage page(std::size_t index) const;
    // Whether the pages stay on disk when the spool goes (they were not saved).
    void keepOnDisk(bool keep) { keep_ = keep; }

private:
    QString pathOf(std::size_t index) const;

    QString folder_;
    std::size_t count_ = 0;
    bool keep_ = false;
};

// Where spools go: $XDG_CACHE_HOME/vantle/pages (default ~/.cache).
QString defaultSpoolParent();

}  // namespace companion
