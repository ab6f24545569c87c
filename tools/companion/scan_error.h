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
    SettingRefused,
    UnsupportedFrame,
};

ScanError scanErrorOf(SANE_Status status);
// A failed write's errno: a full disk, a folder that cannot be written, or else.
ScanError scanErrorOfErrno(int error);
QString describe(ScanError error);

}  // namespace companion
