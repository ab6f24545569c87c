// Writes scanned pages as a document: several pages make one PDF (each page
// stored as what it is, see page_encoding.h); as PNG or
// JPEG each page is a file of its own ("NAME page 1.png", ...), all or none.
// Pages are taken from the spool one at a time and the document is written
// straight to the disk, so memory holds one page. Each file appears under its
// final name whole or not at all (written under a hidden temporary name in the
// same folder, then put in place, see file_placing.h), and never replaces an
// existing file: a name already taken gets " (2)", " (3)"... added.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "page_encoding.h"
#include "page_spool.h"
#include "scan_error.h"

namespace companion {

enum class DocumentFormat { Pdf, Png, Jpeg };

// "pdf", "png", "jpeg"/"jpg"; PDF for anything else.
DocumentFormat documentFormatNamed(const std::string& name);
QString extensionOf(DocumentFormat format);

struct WrittenDocument {
    QString path;       // the document, or its first page's file
    QStringList paths;  // every file written
    ScanError error = ScanError::None;
};

// `choice` says how a PDF's pages are compressed.
WrittenDocument writeDocument(const PageSpool& pages, DocumentFormat format, const QString& folder,
                              const QString& baseName, const EncodingChoice& choice = {});

// Where documents go when the settings name no folder: the user's pictures
// folder (xdg-user-dir PICTURES), else ~/Pictures, in "Scans".
QString defaultOutputFolder();

// Where a job's document goes when its folder cannot take it, in order:
// the default folder (when that was not the one), then the user's data
// folder ($XDG_DATA_HOME/vantle/Unsaved scans).
QStringList fallbackFolders(const QString& failed);

}  // namespace companion
