// A saved PDF made searchable: the words found by pdftotext, the images
// untouched, and the document left as it was when no text can be added.
#include "text_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "document_writer.h"
#include "file_placing.h"

namespace companion {
namespace {

// Returns standard output only, so error messages never mix with the text compared. A program that
// cannot be started fails the same expectation as one that runs past 60 seconds, because
// waitForFinished() returns false for both.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// `pdfimages -list` without the object numbers, which qpdf may change.
QStringList imagesOf(const QString& pdf) {
    QStringList images;
    for (const QString& line : output("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        // Counted from 0, fields 10 and 11 are the object number and its generation. The heading
        // row loses its two matching words too, and the row of dashes is a single field and stays
        // whole. Size and ratio remain, so an image encoded anew would still show up as a
        // difference.
        if (fields.size() > 11) fields.remove(10, 2);
        images << fields.join(' ');
    }
    return images;
}

// A file that cannot be opened gives an empty array, which differs from the bytes of any saved
// document.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The spool is a member because addTextLayer() needs the scanned pages again after savedDocument()
// has returned.
class TextLayer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps references to these arguments for as long as it lives, so they
        // must be static like the application itself. Qt allows one application object per
        // process, hence the check for an existing one.
        static int argc = 1;
        static char name[] = "companion_tests";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) static QGuiApplication app(argc, argv);  // fonts for the test page
    }

    // A typed page at 300 dpi, grey, saved as a PDF.
    QString savedDocument() {
        // At 300 dpi this is 6 by 1.4 inches, or 432 by 100.8 points.
        QImage image(1800, 420, QImage::Format_Grayscale8);
        image.fill(255);
        QPainter painter(&image);
        QFont font("DejaVu Sans");
        font.setPixelSize(60);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(60, 150), "Quarterly invoice for the lighthouse");
        painter.drawText(QPoint(60, 300), "Seventeen blue umbrellas delivered");
        painter.end();
        // Each call starts a new spool, so a test that saves several documents in turn still has
        // one page in each.
        spool_ = std::make_unique<PageSpool>(spoolParent_.path());
        EXPECT_EQ(spool_->add(ScannedPage{image, 300, false}), 0);
        const auto written =
            writeDocument(*spool_, DocumentFormat::Pdf, dir_.path(), "Scan", {Compression::Lossless, 0});
        EXPECT_EQ(written.error, ScanError::None);
        return written.path;
    }

    // Hidden files are listed too, so a leftover temporary file whose name begins with a dot would
    // be noticed.
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
    QTemporaryDir spoolParent_;
    std::unique_ptr<PageSpool> spool_;
};

TEST_F(TextLayer, TheWordsAreFoundAndThePagesStayAsTheyWere) {
    const QString path = savedDocument();
    const QStringList imagesBefore = imagesOf(path);
    int lastPage = 0;
    // Neither starting value can satisfy the checks at the end, so the test fails if progress is
    // never reported.
    int lastPercent = -1;
    const TextLayerResult result = addTextLayer(*spool_, {path, "eng", [&](int page, int percent) {
                                                              lastPage = page;
                                                              lastPercent = percent;
                                                          }});
    ASSERT_EQ(result.status, TextLayerStatus::Added) << result.message.toStdString();
    const QString text = output("pdftotext", {path, "-"}).simplified();
    for (const char* word : {"Quarterly", "invoice", "lighthouse", "Seventeen", "umbrellas", "delivered"})
        EXPECT_TRUE(text.contains(word)) << word << " in: " << text.toStdString();
    // Placed on the word: "Quarterly" begins 60 pixels in at 300 dpi, 14.4 points.
    const QString boxes = output("pdftotext", {"-bbox", path, "-"});
    // The `[^>]*` cannot run past the end of a tag, so the two numbers captured belong to the very
    // element that holds "Quarterly".
    const QRegularExpressionMatch word =
        QRegularExpression("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Quarterly<").match(boxes);
    ASSERT_TRUE(word.hasMatch()) << boxes.toStdString();
    EXPECT_NEAR(word.captured(1).toDouble(), 14.4, 3.0);
    // The baseline is at 150 pixels and the capitals of a 60 pixel font reach up to about 100,
    // which is 24 points. The tolerance of 6 points equals 25 pixels.
    EXPECT_NEAR(word.captured(2).toDouble(), 100 * 72.0 / 300, 6.0) << "the capitals' top, about 100 pixels down";
    EXPECT_EQ(imagesOf(path), imagesBefore) << "the scanned image is kept as stored";
    EXPECT_EQ(lastPage, 1);
    EXPECT_GT(lastPercent, 0);
    EXPECT_EQ(files(), QStringList{"Scan.pdf"}) << "nothing temporary stays";
}

TEST_F(TextLayer, NoTextAddedLeavesTheDocumentAsSaved) {
    struct Case {
        const char* what;
        std::string language;
        bool cancelAtFirstProgress;
        TextLayerStatus status;
        const char* said;
    };
    const Case cases[] = {
        {"a language pack not installed", "zzz", false, TextLayerStatus::NoLanguage, "tesseract-ocr-zzz"},
        {"a language name that is a path", "../eng", false, TextLayerStatus::Failed, "not a language name"},
        {"a cancel while reading", "eng", true, TextLayerStatus::Cancelled, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = savedDocument();
        const QByteArray before = bytesOf(path);
        std::atomic<bool> cancelled{false};
        // The progress callback itself sets the flag that is passed in, so the cancel falls during
        // the reading every time, with no second thread or delay. In the other cases it only
        // stores false again.
        const TextLayerResult result = addTextLayer(
            *spool_, {path, c.language, [&](int, int) { cancelled = c.cancelAtFirstProgress; }, &cancelled});
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.message.contains(c.said)) << result.message.toStdString();
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(files(), QStringList{"Scan.pdf"});
        // All cases save into the same folder, so the name must be free again for the next
        // document to be called Scan.pdf.
        QFile::remove(path);
    }
}

TEST(ReplaceOwnFile, ReplacesOnlyTheFileItWasToldOf) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Scan.pdf");
    // The file is closed when the lambda returns, so the bytes are on disk under the name before
    // anything identifies or reads it.
    const auto writeFile = [](const QString& at, const QByteArray& bytes) {
        QFile file(at);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const auto temporaryWith = [&dir](const QByteArray& bytes) {
        TemporaryFile temporary = createTemporary(dir.path(), "Scan");
        // Only EXPECT works here: the ASSERT macros return without a value, which a lambda
        // returning a file cannot do.
        EXPECT_EQ(::write(temporary.fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        return temporary;
    };
    writeFile(path, "saved");
    FileIdentity saved;
    ASSERT_EQ(identify(path, &saved), 0);
    TemporaryFile searchable = temporaryWith("searchable");
    EXPECT_EQ(replaceOwnFile(searchable, path, saved), 0);
    EXPECT_EQ(bytesOf(path), "searchable");
    // Someone put another file under the name meanwhile: it stays.
    ASSERT_EQ(identify(path, &saved), 0);
    // Removing the file and creating it anew puts a different file under the same name. Opening
    // the old one for writing would change only its contents and leave it the same file.
    ASSERT_TRUE(QFile::remove(path));
    writeFile(path, "theirs");
    TemporaryFile late = temporaryWith("late");
    EXPECT_EQ(replaceOwnFile(late, path, saved), ESTALE);
    EXPECT_EQ(bytesOf(path), "theirs");
    // `late` is still in scope here, so the refused replacement must already have left no name of
    // its own in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Scan.pdf"});
}

}  // namespace
}  // namespace companion
