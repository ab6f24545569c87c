// What a job does with its saved document, by the job's function type:
// 0 save, 1 attach to e-mail, 2 print, 3 open with the job's application,
// 4 open with the desktop's default application for the file's type.
#pragma once

#include <QString>
#include <QStringList>

#include "scan_error.h"
#include "settings_store.h"

namespace companion {

enum FunctionType : std::int32_t { kSave = 0, kEmail = 1, kPrint = 2, kOpenWith = 3, kOpenDefault = 4 };

// Printing waits on the print service: call it off the GUI thread. The job's
// application path, when it names a printer of the print service, chooses it;
// otherwise the default printer prints. Every file of the document prints,
// as one print job.
ScanError printDocument(const Job& job, const QStringList& paths);

// E-mail and opening only start a program: quick enough for the GUI thread.
// Every file of the document goes: a document of one file per page is all
// its files.
ScanError handOver(const Job& job, const QStringList& paths);

}  // namespace companion
