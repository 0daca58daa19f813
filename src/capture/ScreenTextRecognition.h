#pragma once

#include "core/Error.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace murmo {

// One picture of every screen, or why there is none.
struct ScreenImage {
    QImage image;
    std::optional<Error> error;
};

// Takes screenshots for the screen-text context. Called on the capture queue.
class ScreenImageSource {
public:
    virtual ~ScreenImageSource() = default;
    virtual ScreenImage captureScreenImage() = 0;
};

// Lines of text recognised in an image, or why recognition failed.
struct RecognizedText {
    QStringList lines;
    std::optional<Error> error;
};

// On-device text recognition: fast, with language correction, ignoring text lower than
// `minimumTextHeight` of the image's height, in the language of `localeIdentifier` (a BCP 47
// tag such as "en-US"). One string per recognised line, in reading order. `cancelled` is polled
// while recognising; once it is set the result no longer matters. Called on the capture queue.
class TextRecognizer {
public:
    static constexpr double minimumTextHeight = 0.01;

    virtual ~TextRecognizer() = default;
    virtual RecognizedText recognizeText(const QImage& image, const QString& localeIdentifier,
                                         const std::atomic<bool>& cancelled) = 0;
};

}  // namespace murmo
