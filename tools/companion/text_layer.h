// Makes a saved PDF searchable: Tesseract reads each scanned page and its
// PDF renderer writes the words as invisible text, placed on them; qpdf lays
// that text over the document's pages, whose images stay as they were. The
// searchable document then takes the place of the one saved, atomically,
// and only while that is still the file saved (see replaceOwnFile).
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <string>

#include "page_spool.h"

namespace companion {

enum class TextLayerStatus { Added, Cancelled, NoLanguage, Failed };

struct TextLayerResult {
    TextLayerStatus status = TextLayerStatus::Failed;
    QString message;  // for the window and the log when not added
};

struct TextLayerJob {
    QString document;      // the PDF saved, one page per spooled page
    std::string language;  // Tesseract's names: "eng", "deu", "eng+fra"
    // The page being read (from 1) and how far, 0..100.
    std::function<void(int page, int percent)> progress;
    const std::atomic<bool>* cancelled = nullptr;
};

TextLayerResult addTextLayer(const PageSpool& pages, const TextLayerJob& job);

// The language to read when none is chosen: the user's locale's where its
// language pack is installed, else English.
std::string defaultOcrLanguage();

}  // namespace companion
