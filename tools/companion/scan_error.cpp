/*
 * Maps the two kinds of failure a job meets, SANE statuses and errno values, onto one enum, and
 * the enum onto sentences for a person. scanErrorOf() and scanErrorOfErrno() feed describe(),
 * whose text ends up in the window and the log. Codes without an entry of their own fall to a
 * general error, so an unfamiliar status or errno still gets a sentence.
 */
#include "scan_error.h"

#include <cerrno>

namespace companion {

ScanError scanErrorOf(SANE_Status status) {
    switch (status) {
        case SANE_STATUS_GOOD:
        // The end of a frame is no failure. A caller that ended on a status it holds to be a
        // failure must therefore replace None itself, as ScanSession::run() does.
        case SANE_STATUS_EOF:
            return ScanError::None;
        case SANE_STATUS_CANCELLED:
            return ScanError::Cancelled;
        case SANE_STATUS_DEVICE_BUSY:
            return ScanError::Busy;
        case SANE_STATUS_ACCESS_DENIED:
            return ScanError::PermissionDenied;
        case SANE_STATUS_NO_DOCS:
            return ScanError::OutOfPaper;
        case SANE_STATUS_JAMMED:
            return ScanError::Jammed;
        case SANE_STATUS_COVER_OPEN:
            return ScanError::CoverOpen;
        case SANE_STATUS_NO_MEM:
            return ScanError::OutOfMemory;
        // Takes SANE_STATUS_IO_ERROR, and also INVAL and UNSUPPORTED, which ScanSession::run()
        // turns into errors of their own where it can tell more.
        default:
            return ScanError::DeviceError;
    }
}

ScanError scanErrorOfErrno(int error) {
    switch (error) {
        case ENOSPC:
        // A used-up quota stops the writer just as a full disk does.
        case EDQUOT:
            return ScanError::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        // A folder that is missing, or a path through a plain file, is also cured by choosing
        // another folder.
        case ENOENT:
        case ENOTDIR:
            return ScanError::FolderNotWritable;
        default:
            return ScanError::WriteFailed;
    }
}

QString describe(ScanError error) {
    switch (error) {
        // Empty, so that joining it to other words adds no line.
        case ScanError::None:
            return {};
        case ScanError::Cancelled:
            return "The scan was cancelled. Nothing was saved.";
        case ScanError::NoScanner:
            return "No scanner was found. Plug the scanner in and switch it on.";
        case ScanError::Busy:
            return "The scanner is busy: another program is using it. Try again when it has finished.";
        case ScanError::PermissionDenied:
            return "Permission denied: this user may not use the scanner.";
        case ScanError::OutOfPaper:
            return "Out of paper: put the document into the feeder.";
        case ScanError::Jammed:
            return "The paper is jammed in the scanner. Remove it and scan again.";
        case ScanError::CoverOpen:
            return "The scanner's cover is open. Close it and scan again.";
        case ScanError::DeviceError:
            return "The scanner did not work (I/O error). Unplug it, plug it in again and retry.";
        case ScanError::OutOfMemory:
            return "Not enough memory for the scan. Try a lower resolution.";
        case ScanError::DiskFull:
            return "The disk is full: the document could not be saved.";
        case ScanError::FolderNotWritable:
            return "The output folder cannot be written to. Choose another folder.";
        case ScanError::WriteFailed:
            return "The document could not be saved.";
        case ScanError::NoMailApplication:
            return "No e-mail application is set up. The document was saved.";
        case ScanError::NoPrinter:
            return "No printer is set up. The document was saved.";
        case ScanError::PrintFailed:
            return "The document could not be printed. It was saved.";
        case ScanError::NoApplication:
            return "The application for this job was not found. The document was saved.";
        case ScanError::OpenFailed:
            return "The document could not be opened. It was saved.";
        case ScanError::SettingRefused:
            return "The scanner does not take the scan settings.";
        case ScanError::UnsupportedFrame:
            return "The scanner sent a page this program cannot read.";
    }
    // Reached by a value outside the enumerators, all of which return above.
    return "Something went wrong.";
}

}  // namespace companion
