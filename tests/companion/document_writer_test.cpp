/*
 * Checks how spooled pages become files in a folder, by reading back from disk what writeDocument
 * reports. A test fills a spool through pages(), hands it over with a format, a folder and a base
 * name, and compares the returned error and paths with the files found. A PDF takes all pages into
 * one file, while PNG and JPEG give each page its own. The tests for refused calls and for the
 * start-up umask write in child processes, because such changes hold for a whole process.
 */
#include "document_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "file_placing.h"
#include "support/refuse_calls.h"

namespace companion {
namespace {

class DocumentWriter : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so all
        // of them are static. That also makes the application exist just once, however often this
        // runs.
        static int argc = 1;
        static char name[] = "companion_tests";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);  // image writers want an application
    }

    // Pages as a scan leaves them: in a spool of their own, outside the documents' folder.
    const PageSpool& pages(int count) {
        // The fixture owns every spool, so the returned reference stays good until the test ends.
        // A further call may move the pointers in the vector, but not the spools themselves.
        spools_.push_back(std::make_unique<PageSpool>(spoolParent_.path()));
        for (int i = 0; i < count; ++i) {
            QImage image(40, 30, QImage::Format_RGB888);
            // Red carries the page's index, 0, 10, 20 and so on, so that pages in the wrong order
            // are noticed when they are read back.
            image.fill(QColor(10 * i, 200, 30));
            EXPECT_EQ(spools_.back()->add(ScannedPage{image, 100}), 0);
        }
        return *spools_.back();
    }

    // Hidden files are listed too, so that a temporary file with a leading dot would show up as a
    // surplus name.
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
    QTemporaryDir spoolParent_;
    // Declared after spoolParent_ and therefore destroyed before it: the spools go while the
    // folder they live in still exists.
    std::vector<std::unique_ptr<PageSpool>> spools_;
};

TEST_F(DocumentWriter, TakenNamesAreNeverReplaced) {
    QFile taken(dir_.filePath("Scan.pdf"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("mine");
    taken.close();
    // The first free name is taken, counting from 2: "Scan.pdf" exists, so this becomes "Scan
    // (2).pdf" and the next one "Scan (3).pdf".
    const auto second = writeDocument(pages(1), DocumentFormat::Pdf, dir_.path(), "Scan");
    const auto third = writeDocument(pages(1), DocumentFormat::Pdf, dir_.path(), "Scan");
    EXPECT_EQ(second.path, dir_.filePath("Scan (2).pdf"));
    EXPECT_EQ(third.path, dir_.filePath("Scan (3).pdf"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "mine");
    EXPECT_EQ(files(), (QStringList{"Scan (2).pdf", "Scan (3).pdf", "Scan.pdf"}));  // nothing temporary
}

TEST_F(DocumentWriter, EachFormatIsReadBackWithItsPixels) {
    for (const auto format : {DocumentFormat::Png, DocumentFormat::Jpeg}) {
        const auto written = writeDocument(pages(1), format, dir_.path(), "Page");
        ASSERT_EQ(written.error, ScanError::None);
        QImage back(written.path);
        ASSERT_EQ(back.size(), QSize(40, 30)) << written.path.toStdString();
        // JPEG does not keep colours exactly, hence the tolerance of 8.
        EXPECT_NEAR(back.pixelColor(20, 15).green(), 200, 8);
    }
    const auto pdf = writeDocument(pages(3), DocumentFormat::Pdf, dir_.path(), "Pages");
    ASSERT_EQ(pdf.error, ScanError::None);
    QFile file(pdf.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // The character after "Page" is part of the search, because "/Type /Page" alone would also
    // count the "/Type /Pages" node of the page tree.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 3) << "one page per scanned page";
}

TEST_F(DocumentWriter, EveryPageOfAnImageFormatIsAFileOfItsOwn) {
    for (const auto format : {DocumentFormat::Png, DocumentFormat::Jpeg}) {
        const QString base = format == DocumentFormat::Png ? "Png" : "Jpeg";
        const auto written = writeDocument(pages(3), format, dir_.path(), base);
        ASSERT_EQ(written.error, ScanError::None);
        ASSERT_EQ(written.paths.size(), 3);
        EXPECT_EQ(written.path, written.paths.front());
        for (int i = 0; i < 3; ++i) {
            // Names count from 1 while the index starts at 0: the first PNG is "Png page 1".
            EXPECT_EQ(QFileInfo(written.paths[i]).completeBaseName(), QString("%1 page %2").arg(base).arg(i + 1));
            QImage back(written.paths[i]);
            ASSERT_EQ(back.size(), QSize(40, 30)) << written.paths[i].toStdString();
            // Neighbouring pages differ by 10 in red and the tolerance is 8, so a page in its
            // neighbour's place fails.
            EXPECT_NEAR(back.pixelColor(20, 15).red(), 10 * i, 8) << "page " << i + 1;
        }
    }
}

TEST_F(DocumentWriter, DocumentsAreReadableAsTheUsersOtherFiles) {
    // Mode 0666 under a mask of 022 comes to 0644. The 0600 usual for temporary files would keep
    // the document from other users. The old mask is put back right after writing, as it belongs
    // to the whole process.
    const mode_t mask = ::umask(022);
    const auto written = writeDocument(pages(1), DocumentFormat::Png, dir_.path(), "Shared");
    ::umask(mask);
    ASSERT_EQ(written.error, ScanError::None);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(written.path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// What a file system refuses, and whether a document is saved there: FUSE
// mounts and network shares refuse the no-replace flag of rename, some also
// hard links; a disk that fails its sync must not have a document said saved.
struct Refused {
    const char* what;
    // Each entry is a system call and the error it is to fail with.
    std::vector<platform::testing::Refusal> calls;
    bool saved;
};

TEST_F(DocumentWriter, SavesWhateverTheFileSystemRefusesAndNeverReplaces) {
    // The fast style forks at this point, so parent and child share the folder made below. A child
    // started afresh would run the test from its beginning and write into a folder of its own,
    // where the parent could not look.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
    // Both linkat and link are refused, since either of them can stand behind the making of a hard
    // link.
    const std::vector<Refused> cases{
        {"rename's no-replace flag", {{SYS_renameat2, EINVAL}}, true},
        {"that flag and hard links", {{SYS_renameat2, EINVAL}, {SYS_linkat, EPERM}, {SYS_link, EPERM}}, true},
        {"the sync of a file", {{SYS_fsync, EIO}}, false},
    };
    // The child fills its spool before the refusal begins, so only the writing of documents meets
    // it. It exits with 125 if the refusal could not be set up and with 1 if the outcome is the
    // wrong one. _Exit runs no destructors, which keeps the child from deleting temporary folders
    // that the parent still needs.
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.what);
        QTemporaryDir dir;
        QFile taken(dir.filePath("Scan.pdf"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
        taken.close();
        // In a child process: the refusal cannot be taken back.
        EXPECT_EXIT(
            {
                const PageSpool& spool = pages(2);
                if (!platform::testing::refuseCalls(refused.calls)) std::_Exit(125);
                const auto pdf = writeDocument(spool, DocumentFormat::Pdf, dir.path(), "Scan");
                const auto png = writeDocument(spool, DocumentFormat::Png, dir.path(), "Scan");
                const bool saved = pdf.error == ScanError::None && png.error == ScanError::None;
                std::fprintf(stderr, "saved: %d\n", saved);
                std::_Exit(saved == refused.saved ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        // The PDF has to avoid the taken name, while the PNG pages find theirs free. After a
        // failed sync nothing but the file from before may be left.
        const QStringList expected = refused.saved
                                         ? QStringList{"Scan (2).pdf", "Scan page 1.png", "Scan page 2.png", "Scan.pdf"}
                                         : QStringList{"Scan.pdf"};
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected)
            << "nothing temporary, nothing more";
        ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
        EXPECT_EQ(taken.readAll(), "mine") << "never replaced";
        taken.close();
        if (refused.saved) {
            EXPECT_EQ(QImage(dir.filePath("Scan page 2.png")).size(), QSize(40, 30));
        }
    }
}

TEST_F(DocumentWriter, TheUmaskIsReadOnceAtStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing has read it yet
    // The mask read first must count: 0666 under 027 gives 0640. If the later mask of 0 were used,
    // the file would get 0666 and the child would exit with 1.
    EXPECT_EXIT(
        {
            ::umask(027);
            processUmask();  // as the companion's start does
            ::umask(0);      // a change afterwards is not the writer's business
            const auto written = writeDocument(pages(1), DocumentFormat::Png, dir_.path(), "Private");
            struct stat info {};
            const bool ok =
                written.error == ScanError::None && ::stat(QFile::encodeName(written.path).constData(), &info) == 0;
            std::fprintf(stderr, "mode %o\n", ok ? info.st_mode & 0777 : 0);
            std::_Exit(ok && (info.st_mode & 0777) == 0640 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DocumentWriter, FolderThatCannotBeMadeIsSaidSo) {
    // A plain file stands where the path needs a folder, so making "file/Scans" fails for every
    // user. Taking away permissions would not stop root.
    QFile blocker(dir_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto written = writeDocument(pages(1), DocumentFormat::Pdf, dir_.filePath("file/Scans"), "Scan");
    EXPECT_EQ(written.error, ScanError::FolderNotWritable);
    EXPECT_TRUE(written.path.isEmpty());
}

TEST_F(DocumentWriter, NoPagesNoFile) {
    // An empty spool is an error, not an empty document, and it must leave no file behind.
    EXPECT_EQ(writeDocument(pages(0), DocumentFormat::Pdf, dir_.path(), "Scan").error, ScanError::WriteFailed);
    EXPECT_TRUE(files().isEmpty());
}

}  // namespace
}  // namespace companion
