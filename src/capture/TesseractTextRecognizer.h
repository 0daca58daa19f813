#pragma once

#include "capture/ScreenTextRecognition.h"

#include <memory>

namespace murmo {

// Text recognition with Tesseract (the LSTM engine with its dictionary, Debian's
// tesseract-ocr-<lang> data). The recognition language follows the locale: "de-DE" reads
// German when tesseract-ocr-deu is installed, and English otherwise. The engine stays loaded
// between passes (loading costs more than a pass of a sparse screen), but the picture and the
// text are cleared after each pass. A screen with a blank row near its middle is read as two
// halves on two threads. One instance is used by one thread at a time.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    TesseractTextRecognizer();
    ~TesseractTextRecognizer() override;

    RecognizedText recognizeText(const QImage& image, const QString& localeIdentifier,
                                 const std::atomic<bool>& cancelled) override;

    // Tesseract's language for a BCP 47 tag ("en-US" -> "eng", "zh-Hant" -> "chi_tra");
    // "eng" for a language it has no data name for.
    static QString tesseractLanguage(const QString& localeIdentifier);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    // Reads the lower half of a screen that can be cut in two, beside engine_.
    std::unique_ptr<Engine> secondEngine_;
};

}  // namespace murmo
