/*
 * Turns encoded page images into a PDF written front to back, without seeking. The bytes counted
 * by put() give the offset of an object as it begins, and finish() turns these offsets into the
 * cross-reference table. Pages go out as they are added; the catalog, page tree and information
 * wait for finish(), because the tree lists the pages. So addPage() comes first, as often as
 * needed, and finish() once at the end.
 */
#include "pdf_file.h"

#include <charconv>

namespace companion {

namespace {

// The catalog, the page tree and the document's information come first, so
// their numbers are known before any page refers to them.
constexpr int kCatalog = 1;
constexpr int kPageTree = 2;
constexpr int kInfo = 3;

QByteArray number(qint64 value) {
    return QByteArray::number(value);
}

QByteArray textString(const QString& text) {
    // UTF-16BE with its mark: any name a producer has reads back.
    QByteArray hex = "<FEFF";
    // Four hex digits for a UTF-16 unit: "A" gives 0041, and a character beyond the basic plane
    // gives its two surrogates.
    for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// The dictionary is left open: putStream() adds the length and closes it.
QByteArray imageDictionary(const EncodedImage& image) {
    QByteArray d = "<< /Type /XObject /Subtype /Image /Width " + number(image.width) + " /Height " +
                   number(image.height) + " /ColorSpace " + (image.components == 3 ? "/DeviceRGB" : "/DeviceGray") +
                   " /BitsPerComponent " + number(image.bitsPerComponent);
    switch (image.filter) {
        case ImageFilter::Ccitt:
            d += " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + number(image.width) + " /Rows " +
                 number(image.height) + " >>";
            break;
        case ImageFilter::Jpeg:
            d += " /Filter /DCTDecode";
            break;
        case ImageFilter::Flate:
            d += " /Filter /FlateDecode";
            // Leptonica packs line art with a set bit for black; PDF's grey has 0 for black.
            if (image.bitsPerComponent == 1) d += " /Decode [1 0]";
            break;
    }
    return d;
}

}  // namespace

// Fixed notation with six decimals, then cut: 595.2 goes from "595.200000" to "595.2", and 612
// from "612.000000" over "612." to "612".
QByteArray pdfReal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (error != std::errc()) return "0";
    QByteArray text(buffer, static_cast<qsizetype>(end - buffer));
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    // A tiny negative value rounds to "-0.000000" and is cut to "-0".
    return text == "-0" ? "0" : text;
}

PdfFile::PdfFile(QIODevice* out, QString producer) : out_(out), producer_(std::move(producer)) {
    // Slots for the three fixed objects, filled in by finish(); the first object of a page gets
    // number 4.
    offsets_.resize(kInfo);
    // A comment of high bytes tells transfer programs the file is binary.
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

// After one failed write nothing more goes out, so a caller may check just the last result.
bool PdfFile::put(const QByteArray& bytes) {
    if (!ok_) return false;
    ok_ = out_->write(bytes) == bytes.size();
    offset_ += bytes.size();
    return ok_;
}

int PdfFile::beginObject() {
    // Taken before the header is written, since the table must point at the object's number.
    offsets_.push_back(offset_);
    const int object = static_cast<int>(offsets_.size());
    put(number(object) + " 0 obj\n");
    return object;
}

bool PdfFile::putStream(const QByteArray& dictionary, const QByteArray& data) {
    put(dictionary + " /Length " + number(data.size()) + " >>\nstream\n");
    put(data);
    return put("\nendstream\nendobj\n");
}

bool PdfFile::addPage(const EncodedImage& image, int dpi) {
    // 2480 pixels at 300 dpi make 2480 * 0.24 = 595.2 points; a dpi of 0 or less counts as 300.
    const double scale = 72.0 / (dpi > 0 ? dpi : 300);
    const QByteArray width = pdfReal(image.width * scale);
    const QByteArray height = pdfReal(image.height * scale);
    const int xobject = beginObject();
    putStream(imageDictionary(image), image.data);
    const int content = beginObject();
    putStream("<<", "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q");
    const int page = beginObject();
    pages_.push_back(page);
    return put("<< /Type /Page /Parent " + number(kPageTree) + " 0 R /MediaBox [0 0 " + width + " " + height +
               "] /Resources << /XObject << /Im0 " + number(xobject) + " 0 R >> >> /Contents " + number(content) +
               " 0 R >>\nendobj\n");
}

bool PdfFile::finish() {
    offsets_[kCatalog - 1] = offset_;
    put(number(kCatalog) + " 0 obj\n<< /Type /Catalog /Pages " + number(kPageTree) + " 0 R >>\nendobj\n");
    offsets_[kPageTree - 1] = offset_;
    QByteArray kids;
    for (const int page : pages_) kids += number(page) + " 0 R ";
    put(number(kPageTree) + " 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " +
        number(static_cast<qint64>(pages_.size())) + " >>\nendobj\n");
    offsets_[kInfo - 1] = offset_;
    put(number(kInfo) + " 0 obj\n<< /Producer " + textString(producer_) + " /Creator " + textString(producer_) +
        " >>\nendobj\n");
    const qint64 xref = offset_;
    // Readers find entries by position, so a line must be 20 bytes. One page makes six objects,
    // and with the free entry 0 the size is 7.
    QByteArray table = "xref\n0 " + number(static_cast<qint64>(offsets_.size()) + 1) + "\n0000000000 65535 f \n";
    for (const qint64 at : offsets_) table += number(at).rightJustified(10, '0') + " 00000 n \n";
    put(table);
    return put("trailer\n<< /Size " + number(static_cast<qint64>(offsets_.size()) + 1) + " /Root " + number(kCatalog) +
               " 0 R /Info " + number(kInfo) + " 0 R >>\nstartxref\n" + number(xref) + "\n%%EOF\n");
}

}  // namespace companion
