#include "document_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

namespace companion {
namespace {

class DocumentWriter : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "companion_tests";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);  // QPdfWriter wants fonts
    }

    std::vector<ScannedPage> pages(int count) {
        std::vector<ScannedPage> out;
        for (int i = 0; i < count; ++i) {
            QImage image(40, 30, QImage::Format_RGB888);
            image.fill(QColor(10 * i, 200, 30));
            out.push_back(ScannedPage{image, 100});
        }
        return out;
    }

    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
};

TEST_F(DocumentWriter, TakenNamesAreNeverReplaced) {
    QFile taken(dir_.filePath("Scan.pdf"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("mine");
    taken.close();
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
        EXPECT_NEAR(back.pixelColor(20, 15).green(), 200, 8);
    }
    const auto pdf = writeDocument(pages(3), DocumentFormat::Pdf, dir_.path(), "Pages");
    ASSERT_EQ(pdf.error, ScanError::None);
    QFile file(pdf.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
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
            EXPECT_EQ(QFileInfo(written.paths[i]).completeBaseName(), QString("%1 page %2").arg(base).arg(i + 1));
            QImage back(written.paths[i]);
            ASSERT_EQ(back.size(), QSize(40, 30)) << written.paths[i].toStdString();
            EXPECT_NEAR(back.pixelColor(20, 15).red(), 10 * i, 8) << "page " << i + 1;
        }
    }
}

TEST_F(DocumentWriter, DocumentsAreReadableAsTheUsersOtherFiles) {
    const mode_t mask = ::umask(022);
    const auto written = writeDocument(pages(1), DocumentFormat::Png, dir_.path(), "Shared");
    ::umask(mask);
    ASSERT_EQ(written.error, ScanError::None);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(written.path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DocumentWriter, FolderThatCannotBeMadeIsSaidSo) {
    QFile blocker(dir_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto written = writeDocument(pages(1), DocumentFormat::Pdf, dir_.filePath("file/Scans"), "Scan");
    EXPECT_EQ(written.error, ScanError::FolderNotWritable);
    EXPECT_TRUE(written.path.isEmpty());
}

TEST_F(DocumentWriter, NoPagesNoFile) {
    EXPECT_EQ(writeDocument({}, DocumentFormat::Pdf, dir_.path(), "Scan").error, ScanError::WriteFailed);
    EXPECT_TRUE(files().isEmpty());
}

}  // namespace
}  // namespace companion
