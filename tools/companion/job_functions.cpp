// GIO first: one of its structs has a member named "signals", a keyword
// macro once Qt is included.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
// clang-format off
#include "job_functions.h"
// clang-format on

#include <cups/cups.h>

#include <QFileInfo>
#include <QProcess>
#include <memory>

#include "platform/services/platform.h"

namespace companion {

namespace {

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

bool launchWith(GAppInfo* app, const QString& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    GList files{file.get(), nullptr, nullptr};
    return g_app_info_launch(app, &files, nullptr, nullptr);
}

// The application a job names: a desktop entry (a path to one, or its id or
// name) or an application bundle, found as the agent finds applications.
ScanError openWithApplication(const std::string& named, const QString& path) {
    std::string application = named;
    if (application.find('/') == std::string::npos) {
        auto found = platform::sharedWorkspace().fullPathForApplication(application);
        if (!found) return ScanError::NoApplication;
        application = *found;
    }
    if (QFileInfo(QString::fromStdString(application)).suffix() == "desktop") {
        GObjectPtr<GDesktopAppInfo> entry(g_desktop_app_info_new_from_filename(application.c_str()));
        if (!entry) return ScanError::NoApplication;
        return launchWith(G_APP_INFO(entry.get()), path) ? ScanError::None : ScanError::OpenFailed;
    }
    if (!QFileInfo(QString::fromStdString(application)).isDir()) return ScanError::NoApplication;
    return platform::sharedWorkspace().openFile(path.toStdString(), application, true) ? ScanError::None
                                                                                       : ScanError::OpenFailed;
}

ScanError openWithDefault(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    g_autofree char* type = g_content_type_guess(name.constData(), nullptr, 0, nullptr);
    GObjectPtr<GAppInfo> app(type ? g_app_info_get_default_for_type(type, FALSE) : nullptr);
    if (!app) return ScanError::NoApplication;
    return launchWith(app.get(), path) ? ScanError::None : ScanError::OpenFailed;
}

ScanError attachToEmail(const QString& path) {
    // xdg-email says nothing useful when no composer is set up; ask first.
    GObjectPtr<GAppInfo> composer(g_app_info_get_default_for_uri_scheme("mailto"));
    if (!composer) return ScanError::NoMailApplication;
    // No shell: the file's path is one argument, whatever it holds.
    return QProcess::startDetached("xdg-email", {"--attach", path}) ? ScanError::None : ScanError::NoMailApplication;
}

}  // namespace

ScanError printDocument(const Job& job, const QString& path) {
    cups_dest_t* dest = nullptr;
    if (job.iconPath && !job.iconPath->empty())
        dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, job.iconPath->c_str(), nullptr);
    if (!dest) dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return ScanError::NoPrinter;
    const int id = cupsPrintFile(dest->name, QFile::encodeName(path).constData(),
                                 QFileInfo(path).fileName().toUtf8().constData(), dest->num_options, dest->options);
    cupsFreeDests(1, dest);
    return id > 0 ? ScanError::None : ScanError::PrintFailed;
}

ScanError handOver(const Job& job, const QString& path) {
    switch (job.functionType) {
        case kEmail:
            return attachToEmail(path);
        case kOpenWith:
            return job.iconPath ? openWithApplication(*job.iconPath, path) : ScanError::NoApplication;
        case kOpenDefault:
            return openWithDefault(path);
        default:
            return ScanError::None;
    }
}

}  // namespace companion
