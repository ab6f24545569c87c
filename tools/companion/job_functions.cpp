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
#include <vector>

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

// All files in one launch: an application that takes one file a start is
// started once for each by GIO.
bool launchWith(GAppInfo* app, const QStringList& paths) {
    std::vector<GObjectPtr<GFile>> files;
    GList* list = nullptr;
    for (const QString& path : paths) files.emplace_back(g_file_new_for_path(QFile::encodeName(path).constData()));
    for (auto it = files.rbegin(); it != files.rend(); ++it) list = g_list_prepend(list, it->get());
    const bool launched = g_app_info_launch(app, list, nullptr, nullptr);
    g_list_free(list);
    return launched;
}

// The application a job names: a desktop entry (a path to one, or its id or
// name) or an application bundle, found as the agent finds applications.
ScanError openWithApplication(const std::string& named, const QStringList& paths) {
    std::string application = named;
    if (application.find('/') == std::string::npos) {
        auto found = platform::sharedWorkspace().fullPathForApplication(application);
        if (!found) return ScanError::NoApplication;
        application = *found;
    }
    if (QFileInfo(QString::fromStdString(application)).suffix() == "desktop") {
        GObjectPtr<GDesktopAppInfo> entry(g_desktop_app_info_new_from_filename(application.c_str()));
        if (!entry) return ScanError::NoApplication;
        return launchWith(G_APP_INFO(entry.get()), paths) ? ScanError::None : ScanError::OpenFailed;
    }
    if (!QFileInfo(QString::fromStdString(application)).isDir()) return ScanError::NoApplication;
    for (const QString& path : paths)
        if (!platform::sharedWorkspace().openFile(path.toStdString(), application, true)) return ScanError::OpenFailed;
    return ScanError::None;
}

ScanError openWithDefault(const QStringList& paths) {
    const QByteArray name = QFile::encodeName(paths.front());
    g_autofree char* type = g_content_type_guess(name.constData(), nullptr, 0, nullptr);
    GObjectPtr<GAppInfo> app(type ? g_app_info_get_default_for_type(type, FALSE) : nullptr);
    if (!app) return ScanError::NoApplication;
    return launchWith(app.get(), paths) ? ScanError::None : ScanError::OpenFailed;
}

ScanError attachToEmail(const QStringList& paths) {
    // xdg-email says nothing useful when no composer is set up; ask first.
    GObjectPtr<GAppInfo> composer(g_app_info_get_default_for_uri_scheme("mailto"));
    if (!composer) return ScanError::NoMailApplication;
    // No shell: each file's path is one argument, whatever it holds.
    QStringList arguments;
    for (const QString& path : paths) arguments << "--attach" << path;
    return QProcess::startDetached("xdg-email", arguments) ? ScanError::None : ScanError::NoMailApplication;
}

}  // namespace

ScanError printDocument(const Job& job, const QStringList& paths) {
    if (paths.isEmpty()) return ScanError::PrintFailed;
    cups_dest_t* dest = nullptr;
    if (job.iconPath && !job.iconPath->empty())
        dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, job.iconPath->c_str(), nullptr);
    if (!dest) dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return ScanError::NoPrinter;
    std::vector<QByteArray> names;
    std::vector<const char*> files;
    for (const QString& path : paths) names.push_back(QFile::encodeName(path));
    for (const QByteArray& name : names) files.push_back(name.constData());
    const int id =
        cupsPrintFiles(dest->name, static_cast<int>(files.size()), files.data(),
                       QFileInfo(paths.front()).fileName().toUtf8().constData(), dest->num_options, dest->options);
    cupsFreeDests(1, dest);
    return id > 0 ? ScanError::None : ScanError::PrintFailed;
}

ScanError handOver(const Job& job, const QStringList& paths) {
    if (paths.isEmpty()) return ScanError::None;
    switch (job.functionType) {
        case kEmail:
            return attachToEmail(paths);
        case kOpenWith:
            return job.iconPath ? openWithApplication(*job.iconPath, paths) : ScanError::NoApplication;
        case kOpenDefault:
            return openWithDefault(paths);
        default:
            return ScanError::None;
    }
}

}  // namespace companion
