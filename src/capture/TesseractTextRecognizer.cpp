#include "capture/TesseractTextRecognizer.h"

#include "capture/CaptureTexts.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QHash>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <future>

namespace murmo {

namespace {

Error recognitionError(int code, const QString& description)
{
    return Error{QStringLiteral("VisualContextManager"), code, description};
}

bool isCancelled(void* flag, int)
{
    return static_cast<const std::atomic<bool>*>(flag)->load();
}

}  // namespace

struct TesseractTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
    QString language;  // the language the engine was loaded with; empty before the first load

    // Loads the language (English when its data is missing). False when nothing could load.
    bool load(const QString& wanted)
    {
        if (language == wanted)
            return true;
        language.clear();
        for (const QString& candidate : {wanted, QStringLiteral("eng")}) {
            if (api.Init(nullptr, candidate.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) == 0) {
                language = wanted;
                // Screens hold scattered text (menus, labels, panes), not one column of prose.
                api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
                return true;
            }
        }
        return false;
    }

    // Recognises rows [top, bottom) of the grey image; lines lower than minimumHeight are left
    // out. False when recognition failed or was cancelled.
    bool recognize(const QImage& grey, int top, int bottom, int minimumHeight, const std::atomic<bool>& cancelled,
                   QStringList& lines)
    {
        // Tesseract's own worker threads cost more than they give while the screen is already
        // read as two halves (and they spin on cores that the recogniser of the dictation needs);
        // each half is read by its own thread alone.
        omp_set_num_threads(1);
        omp_set_dynamic(1);
        api.SetImage(grey.constScanLine(top), grey.width(), bottom - top, 1, static_cast<int>(grey.bytesPerLine()));
        api.SetSourceResolution(96);
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &isCancelled;
        monitor.cancel_this = const_cast<std::atomic<bool>*>(&cancelled);
        const bool ok = api.Recognize(&monitor) == 0 && !cancelled.load();
        if (ok) {
            std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
            if (it) {
                do {
                    int left = 0, lineTop = 0, right = 0, lineBottom = 0;
                    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &lineTop, &right, &lineBottom) ||
                        lineBottom - lineTop < minimumHeight)
                        continue;
                    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (!text)
                        continue;
                    const QString line = QString::fromUtf8(text.get()).trimmed();
                    if (!line.isEmpty())
                        lines << line;
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        // Nothing of the screen stays in the engine between passes.
        api.Clear();
        return ok;
    }
};

namespace {

// A row near the middle with no text on it (all pixels within a few grey levels), where the
// screen can be cut in two halves that are read side by side; -1 when there is none.
int blankRowNearMiddle(const QImage& grey)
{
    const int height = grey.height();
    if (height < 200)
        return -1;
    const int middle = height / 2;
    for (int offset = 0; offset < height / 4; ++offset) {
        for (int y : {middle - offset, middle + offset}) {
            const uchar* row = grey.constScanLine(y);
            const auto [low, high] = std::minmax_element(row, row + grey.width());
            if (*high - *low <= 8)
                return y;
        }
    }
    return -1;
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer()
    : engine_(std::make_unique<Engine>()), secondEngine_(std::make_unique<Engine>())
{
}

TesseractTextRecognizer::~TesseractTextRecognizer()
{
    engine_->api.End();
    secondEngine_->api.End();
}

QString TesseractTextRecognizer::tesseractLanguage(const QString& localeIdentifier)
{
    static const QHash<QString, QString> languages = {
        {QStringLiteral("ar"), QStringLiteral("ara")}, {QStringLiteral("bg"), QStringLiteral("bul")},
        {QStringLiteral("ca"), QStringLiteral("cat")}, {QStringLiteral("cs"), QStringLiteral("ces")},
        {QStringLiteral("da"), QStringLiteral("dan")}, {QStringLiteral("de"), QStringLiteral("deu")},
        {QStringLiteral("el"), QStringLiteral("ell")}, {QStringLiteral("en"), QStringLiteral("eng")},
        {QStringLiteral("es"), QStringLiteral("spa")}, {QStringLiteral("et"), QStringLiteral("est")},
        {QStringLiteral("fi"), QStringLiteral("fin")}, {QStringLiteral("fr"), QStringLiteral("fra")},
        {QStringLiteral("he"), QStringLiteral("heb")}, {QStringLiteral("hi"), QStringLiteral("hin")},
        {QStringLiteral("hr"), QStringLiteral("hrv")}, {QStringLiteral("hu"), QStringLiteral("hun")},
        {QStringLiteral("id"), QStringLiteral("ind")}, {QStringLiteral("it"), QStringLiteral("ita")},
        {QStringLiteral("ja"), QStringLiteral("jpn")}, {QStringLiteral("ko"), QStringLiteral("kor")},
        {QStringLiteral("lt"), QStringLiteral("lit")}, {QStringLiteral("lv"), QStringLiteral("lav")},
        {QStringLiteral("ms"), QStringLiteral("msa")}, {QStringLiteral("nb"), QStringLiteral("nor")},
        {QStringLiteral("nl"), QStringLiteral("nld")}, {QStringLiteral("nn"), QStringLiteral("nor")},
        {QStringLiteral("no"), QStringLiteral("nor")}, {QStringLiteral("pl"), QStringLiteral("pol")},
        {QStringLiteral("pt"), QStringLiteral("por")}, {QStringLiteral("ro"), QStringLiteral("ron")},
        {QStringLiteral("ru"), QStringLiteral("rus")}, {QStringLiteral("sk"), QStringLiteral("slk")},
        {QStringLiteral("sl"), QStringLiteral("slv")}, {QStringLiteral("sr"), QStringLiteral("srp")},
        {QStringLiteral("sv"), QStringLiteral("swe")}, {QStringLiteral("th"), QStringLiteral("tha")},
        {QStringLiteral("tr"), QStringLiteral("tur")}, {QStringLiteral("uk"), QStringLiteral("ukr")},
        {QStringLiteral("vi"), QStringLiteral("vie")}, {QStringLiteral("yue"), QStringLiteral("chi_tra")},
    };
    const QStringList parts = QString(localeIdentifier).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    const QString primary = parts.value(0).toLower();
    if (primary == QLatin1String("zh")) {
        for (const QString& part : parts.mid(1)) {
            const QString lower = part.toLower();
            if (lower == QLatin1String("hant") || lower == QLatin1String("tw") || lower == QLatin1String("hk") ||
                lower == QLatin1String("mo"))
                return QStringLiteral("chi_tra");
        }
        return QStringLiteral("chi_sim");
    }
    return languages.value(primary, QStringLiteral("eng"));
}

RecognizedText TesseractTextRecognizer::recognizeText(const QImage& image, const QString& localeIdentifier,
                                                      const std::atomic<bool>& cancelled)
{
    const QString wanted = tesseractLanguage(localeIdentifier);
    if (!engine_->load(wanted))
        return {{}, recognitionError(4, capture_texts::noRecognitionData())};

    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull() || grey.width() < 1 || grey.height() < 1)
        return {{}, recognitionError(5, capture_texts::screenshotEmpty())};
    const int minimumHeight = static_cast<int>(std::ceil(grey.height() * minimumTextHeight));

    RecognizedText result;
    bool ok = true;
    const int cut = blankRowNearMiddle(grey);
    if (cut > 0 && secondEngine_->load(wanted)) {
        // Two halves on two threads, cut where no line of text is.
        QStringList bottomLines;
        std::future<bool> bottom = std::async(std::launch::async, [&] {
            return secondEngine_->recognize(grey, cut, grey.height(), minimumHeight, cancelled, bottomLines);
        });
        ok = engine_->recognize(grey, 0, cut, minimumHeight, cancelled, result.lines);
        ok = bottom.get() && ok;
        result.lines += bottomLines;
    } else {
        ok = engine_->recognize(grey, 0, grey.height(), minimumHeight, cancelled, result.lines);
    }
    if (!ok) {
        result.lines.clear();
        if (!cancelled.load())
            result.error = recognitionError(6, capture_texts::recognitionFailed());
    }
    return result;
}

}  // namespace murmo
