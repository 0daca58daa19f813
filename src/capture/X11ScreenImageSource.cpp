#include "capture/X11ScreenImageSource.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>

namespace murmo {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The 8-bit value of one colour channel given its mask.
inline unsigned channel(unsigned long pixel, unsigned long mask, int shift, int bits)
{
    const unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8)
        return static_cast<unsigned>(value >> (bits - 8));
    return static_cast<unsigned>((value * 255) / ((1ul << bits) - 1));
}

}  // namespace

Error X11ScreenImageSource::noDisplaysError()
{
    return Error{QStringLiteral("VisualContextManager"), 1, QStringLiteral("No displays available for capture.")};
}

ScreenImage X11ScreenImageSource::captureScreenImage()
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return {{}, noDisplaysError()};
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), root, &attributes) || attributes.width <= 0 || attributes.height <= 0)
        return {{}, noDisplaysError()};

    std::unique_ptr<XImage, ImageDestroyer> shot(XGetImage(display.get(), root, 0, 0,
                                                           static_cast<unsigned>(attributes.width),
                                                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!shot)
        return {{}, Error{QStringLiteral("VisualContextManager"), 2, QStringLiteral("The screen could not be captured.")}};

    const unsigned long redMask = shot->red_mask, greenMask = shot->green_mask, blueMask = shot->blue_mask;
    if (!redMask || !greenMask || !blueMask)
        return {{}, Error{QStringLiteral("VisualContextManager"), 3,
                          QStringLiteral("The screen's colour format cannot be read.")}};
    const int redShift = std::countr_zero(redMask), greenShift = std::countr_zero(greenMask),
              blueShift = std::countr_zero(blueMask);
    const int redBits = std::popcount(redMask), greenBits = std::popcount(greenMask), blueBits = std::popcount(blueMask);

    QImage grey(shot->width, shot->height, QImage::Format_Grayscale8);
    const bool fast32 = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst;
    for (int y = 0; y < shot->height; ++y) {
        uchar* out = grey.scanLine(y);
        const auto* row = reinterpret_cast<const quint32*>(shot->data + static_cast<std::ptrdiff_t>(y) * shot->bytes_per_line);
        for (int x = 0; x < shot->width; ++x) {
            const unsigned long pixel = fast32 ? row[x] : XGetPixel(shot.get(), x, y);
            const unsigned r = channel(pixel, redMask, redShift, redBits);
            const unsigned g = channel(pixel, greenMask, greenShift, greenBits);
            const unsigned b = channel(pixel, blueMask, blueShift, blueBits);
            out[x] = static_cast<uchar>((r * 77 + g * 150 + b * 29) >> 8);
        }
    }
    return {std::move(grey), std::nullopt};
}

}  // namespace murmo
