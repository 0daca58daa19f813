#include "capture/X11ScreenImageSource.h"

#include "capture/CaptureTexts.h"

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <memory>

namespace murmo {

namespace {

// Through XCB rather than Xlib: a failed request (a monitor unplugged between reading the size
// and taking the picture) comes back as an error value instead of Xlib's default handler,
// which ends the process.
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct Freer {
    void operator()(void* p) const { std::free(p); }
};

// The 8-bit value of one colour channel given its mask.
inline unsigned channel(quint32 pixel, quint32 mask, int shift, int bits)
{
    const quint32 value = (pixel & mask) >> shift;
    if (bits >= 8)
        return value >> (bits - 8);
    return (value * 255u) / ((1u << bits) - 1u);
}

const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen)
{
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
             xcb_visualtype_next(&visual))
            if (visual.data->visual_id == screen->root_visual)
                return visual.data;
    }
    return nullptr;
}

int bitsPerPixel(const xcb_setup_t* setup, uint8_t depth)
{
    for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
        if (format.data->depth == depth)
            return format.data->bits_per_pixel;
    return 0;
}

Error captureError(int code, const QString& description)
{
    return Error{QStringLiteral("VisualContextManager"), code, description};
}

}  // namespace

Error X11ScreenImageSource::noDisplaysError()
{
    return captureError(1, capture_texts::noDisplays());
}

ScreenImage X11ScreenImageSource::captureScreenImage()
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return {{}, noDisplaysError()};
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.rem ? screens.data : nullptr;
    // The root window spans every monitor of the screen: its size is the union of their frames.
    if (!screen || screen->width_in_pixels == 0 || screen->height_in_pixels == 0)
        return {{}, noDisplaysError()};

    const xcb_visualtype_t* visual = rootVisual(screen);
    const int bpp = bitsPerPixel(setup, screen->root_depth);
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (bpp != 32 && bpp != 24 && bpp != 16) ||
        !visual->red_mask || !visual->green_mask || !visual->blue_mask)
        return {{}, captureError(3, capture_texts::screenFormatUnreadable())};

    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    xcb_generic_error_t* rawError = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, Freer> reply(xcb_get_image_reply(
        connection.get(),
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        &rawError));
    std::unique_ptr<xcb_generic_error_t, Freer> error(rawError);
    if (!reply || error)
        return {{}, captureError(2, capture_texts::screenNotCaptured())};

    const uint8_t* data = xcb_get_image_data(reply.get());
    const int bytesPerPixel = bpp / 8;
    // Scanlines are padded to the server's unit.
    const int pad = setup->bitmap_format_scanline_pad;
    const int stride = ((width * bpp + pad - 1) / pad) * (pad / 8);
    if (xcb_get_image_data_length(reply.get()) < stride * height)
        return {{}, captureError(2, capture_texts::screenNotCaptured())};

    const quint32 redMask = visual->red_mask, greenMask = visual->green_mask, blueMask = visual->blue_mask;
    const int redShift = std::countr_zero(redMask), greenShift = std::countr_zero(greenMask),
              blueShift = std::countr_zero(blueMask);
    const int redBits = std::popcount(redMask), greenBits = std::popcount(greenMask), blueBits = std::popcount(blueMask);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

    QImage grey(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bytesPerPixel;
            quint32 pixel = 0;
            for (int b = 0; b < bytesPerPixel; ++b)
                pixel |= static_cast<quint32>(msbFirst ? p[bytesPerPixel - 1 - b] : p[b]) << (8 * b);
            const unsigned r = channel(pixel, redMask, redShift, redBits);
            const unsigned g = channel(pixel, greenMask, greenShift, greenBits);
            const unsigned bl = channel(pixel, blueMask, blueShift, blueBits);
            out[x] = static_cast<uchar>((r * 77 + g * 150 + bl * 29) >> 8);
        }
    }
    return {std::move(grey), std::nullopt};
}

}  // namespace murmo
