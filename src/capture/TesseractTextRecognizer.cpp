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
#include <thread>
#include <vector>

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
        // read in parts (and they spin on cores that the recogniser of the dictation needs); each
        // part is read by its own thread alone. Tesseract asks for its threads by number in each
        // of its thousands of small parallel regions, which overrides a thread count; with no
        // active level allowed, every region runs on the calling thread without asking the
        // system anything (dynamic thread counts read the load average and the processor set
        // at each region, which cost more than a tenth of the pass).
        omp_set_dynamic(0);
        omp_set_max_active_levels(0);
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

bool isBlankRow(const QImage& grey, int y)
{
    const uchar* row = grey.constScanLine(y);
    const auto [low, high] = std::minmax_element(row, row + grey.width());
    return *high - *low <= 8;
}

// Rows where the screen can be cut into up to `parts` bands of about the same height, each on a
// row with no text on it (all pixels within a few grey levels) near its even share, so that no
// line of text is cut. Fewer cuts where no blank row is near; none on a small image.
std::vector<int> bandCuts(const QImage& grey, int parts)
{
    std::vector<int> cuts;
    const int height = grey.height();
    if (height < 100 * parts)
        return cuts;
    const int reach = height / (2 * parts);
    for (int k = 1; k < parts; ++k) {
        const int target = k * height / parts;
        for (int offset = 0; offset < reach; ++offset) {
            const int y = isBlankRow(grey, target - offset) ? target - offset
                        : isBlankRow(grey, target + offset) ? target + offset
                                                             : -1;
            if (y > (cuts.empty() ? 0 : cuts.back())) {
                cuts.push_back(y);
                break;
            }
        }
    }
    return cuts;
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer()
{
    // Half the processor's threads, up to four: a pass keeps within 1.5 s on a full screen of
    // text, while the dictation's own recogniser keeps cores of its own.
    const int parts = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    for (int i = 0; i < parts; ++i)
        engines_.push_back(std::make_unique<Engine>());
}

TesseractTextRecognizer::~TesseractTextRecognizer()
{
    for (auto& engine : engines_)
        engine->api.End();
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
    // Engines that cannot load (memory) only mean fewer bands; none at all is an error.
    int loaded = 0;
    while (loaded < static_cast<int>(engines_.size()) && engines_[loaded]->load(wanted))
        ++loaded;
    if (loaded == 0)
        return {{}, recognitionError(4, capture_texts::noRecognitionData())};

    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull() || grey.width() < 1 || grey.height() < 1)
        return {{}, recognitionError(5, capture_texts::screenshotEmpty())};
    const int minimumHeight = static_cast<int>(std::ceil(grey.height() * minimumTextHeight));

    // Bands cut where no line of text is, each read by its own engine on its own thread.
    std::vector<int> edges = bandCuts(grey, loaded);
    edges.insert(edges.begin(), 0);
    edges.push_back(grey.height());
    const std::size_t bands = edges.size() - 1;
    std::vector<QStringList> lines(bands);
    std::vector<std::future<bool>> others;
    for (std::size_t i = 1; i < bands; ++i)
        others.push_back(std::async(std::launch::async, [&, i] {
            return engines_[i]->recognize(grey, edges[i], edges[i + 1], minimumHeight, cancelled, lines[i]);
        }));
    bool ok = engines_[0]->recognize(grey, edges[0], edges[1], minimumHeight, cancelled, lines[0]);
    for (auto& other : others)
        ok = other.get() && ok;
    RecognizedText result;
    for (const QStringList& band : lines)
        result.lines += band;
    if (!ok) {
        result.lines.clear();
        if (!cancelled.load())
            result.error = recognitionError(6, capture_texts::recognitionFailed());
    }
    return result;
}

}  // namespace murmo
