// Images: pixels plus a size in points. PNG resources are looked up among
// the main bundle's resources by name and shared, as the platform's named
// image cache does. Besides one pixel per point, an image may hold a second
// representation of two pixels per point ("name@2x.png") for dense screens;
// drawing keeps both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The pixels are Qt's, but only the platform's own code sees them.
class QImage;

namespace platform {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
};

class Image;
using ImagePtr = std::shared_ptr<Image>;

class Image {
public:
    // An empty (transparent) image of the given size in points.
    explicit Image(Size size);
    Image(QImage pixels, std::string name);
    Image(const Image& other);
    Image& operator=(const Image& other);
    ~Image();

    // The image of that name among the main bundle's resources, or null.
    static ImagePtr imageNamed(const std::string& name);
    static ImagePtr initWithContentsOfFile(const std::string& path);
    static void clearNamedImageCache();

    [[nodiscard]] Size size() const { return size_; }
    void setSize(Size size) { size_ = size; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const QImage& pixels() const { return *pixels_; }
    // Two pixels per point, or null.
    [[nodiscard]] const QImage* densePixels() const { return dense_.get(); }
    void setDensePixels(QImage pixels);

    // Draws `src` at its own size with the lower left corner at `at` (the
    // image's own coordinates, origin lower left), source over.
    void drawImage(const Image& src, Point at);

private:
    std::unique_ptr<QImage> pixels_;  // one pixel per point, never null
    std::unique_ptr<QImage> dense_;   // two pixels per point, or null
    Size size_;
    std::string name_;
};

}  // namespace platform
