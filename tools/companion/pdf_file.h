// Writes a PDF of image pages straight to a device, one page at a time, so
// that memory holds one page's image. Each page is exactly its image's size
// at the page's resolution: the points are written as they are, not rounded.
#pragma once

#include <QIODevice>
#include <QString>
#include <vector>

#include "page_encoding.h"

namespace companion {

class PdfFile {
public:
    explicit PdfFile(QIODevice* out, QString producer);
    // False when the device refused the bytes.
    bool addPage(const EncodedImage& image, int dpi);
    // The page tree, cross-reference table and trailer; false when not written.
    bool finish();

private:
    bool put(const QByteArray& bytes);
    int beginObject();
    bool putStream(const QByteArray& dictionary, const QByteArray& data);

    QIODevice* out_;
    QString producer_;
    qint64 offset_ = 0;
    bool ok_ = true;
    std::vector<qint64> offsets_;  // of object n at n - 1
    std::vector<int> pages_;       // object numbers
};

// A length in points as PDF writes a real: to a millionth of a point (a
// pixel's size in points at any resolution is exact well before that), with
// no trailing zeros and never an exponent.
QByteArray pdfReal(double value);

}  // namespace companion
