// Conversions between the platform's value types and Qt's.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "platform/foundation/ui/image.h"
#include "platform/foundation/ui/menu.h"

namespace platform::host {

inline QString qstr(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The image at its size in points; null when empty. With a pixel ratio above
// 1 the dense representation is used where the image has one.
QPixmap toPixmap(const Image& image, double devicePixelRatio = 1);
// The image for every screen: its plain and its dense representation.
QIcon toIcon(const Image& image);
// `base` in the font's role; an explicit size is in points of the platform
// the agent was written for, i.e. pixels.
QFont toQFont(const Font& font, const QFont& base);

}  // namespace platform::host
