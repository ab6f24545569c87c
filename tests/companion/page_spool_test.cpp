/*
 * Checks that a PageSpool returns its pages by index with picture and resolution, and that its
 * folder vanishes with it unless keepOnDisk(true) was called. Each inner block ends the life of
 * one spool, so the folder's path is copied out first.
 */
#include "page_spool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace companion {
namespace {

TEST(PageSpool, PagesComeBackAsTheyWentAndGoWithTheSpool) {
    QTemporaryDir parent;
    QString folder;
    {
        // The folder "deep" does not exist yet, so the spool has to make the whole path.
        PageSpool spool(parent.filePath("deep/pages"));
        ASSERT_TRUE(spool.valid());
        folder = spool.folder();
        QImage colour(5, 3, QImage::Format_RGB888);
        colour.fill(QColor(1, 2, 3));
        // One odd pixel in the far corner makes a shifted or mirrored picture unequal.
        colour.setPixelColor(4, 2, QColor(250, 128, 7));
        QImage lineArt(9, 2, QImage::Format_Mono);
        lineArt.fill(1);
        ASSERT_EQ(spool.add({colour, 150}), 0);
        ASSERT_EQ(spool.add({lineArt, 600}), 0);
        ASSERT_EQ(spool.count(), 2u);
        const ScannedPage first = spool.page(0);
        EXPECT_EQ(first.dpi, 150);
        EXPECT_EQ(first.image, colour);
        const ScannedPage second = spool.page(1);
        EXPECT_EQ(second.image.size(), QSize(9, 2));
        EXPECT_EQ(second.image.pixelColor(8, 1), lineArt.pixelColor(8, 1));
        // Index 2 is one past the last page and gives a null image.
        EXPECT_TRUE(spool.page(2).image.isNull());
    }
    EXPECT_FALSE(QDir(folder).exists()) << "a spool takes its pages with it";

    QString keptFolder;
    {
        PageSpool unsaved(parent.path());
        ASSERT_EQ(unsaved.add({QImage(2, 2, QImage::Format_Grayscale8), 300}), 0);
        keptFolder = unsaved.folder();
        unsaved.keepOnDisk(true);
    }
    EXPECT_EQ(QDir(keptFolder).entryList(QDir::Files).size(), 1) << "unsaved pages stay on disk";
}

}  // namespace
}  // namespace companion
