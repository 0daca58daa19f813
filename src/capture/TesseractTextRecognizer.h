#pragma once

#include "capture/ScreenTextRecognition.h"

#include <memory>
#include <vector>

namespace murmo {

// Text recognition with Tesseract (the LSTM engine with its dictionary, Debian's
// tesseract-ocr-<lang> data). The recognition language follows the locale: "de-DE" reads
// German when tesseract-ocr-deu is installed, and English otherwise. The engines stay loaded
// between passes (loading costs more than a pass of a sparse screen), but the picture and the
// text are cleared after each pass. A screen is read in bands cut on blank rows, one engine and
// thread each (up to four). One instance is used by one thread at a time.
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
    // One per band; the first reads on the calling thread.
    std::vector<std::unique_ptr<Engine>> engines_;
};

}  // namespace murmo
