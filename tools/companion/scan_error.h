// What can go wrong in a job, and how it is told to a person.
#pragma once

#include <sane/sane.h>

#include <QString>

namespace companion {

enum class ScanError {
    None,
    Cancelled,
    NoScanner,
    Busy,
    PermissionDenied,
    OutOfPaper,
    Jammed,
    CoverOpen,
    DeviceError,
    OutOfMemory,
    DiskFull,
    FolderNotWritable,
    WriteFailed,
    NoMailApplication,
    NoPrinter,
    PrintFailed,
    NoApplication,
    OpenFailed,
};

ScanError scanErrorOf(SANE_Status status);
QString describe(ScanError error);

}  // namespace companion
