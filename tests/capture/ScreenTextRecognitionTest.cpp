// One real pass: a Qt window showing known words under Xvfb, grabbed from the X server and read
// by Tesseract. Skipped without the test display.

#include "capture/TesseractTextRecognizer.h"
#include "capture/VisualContextManager.h"
#include "capture/X11ScreenImageSource.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace murmo;

namespace {

class WordsWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.setPen(Qt::black);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(32);
        painter.setFont(font);
        painter.drawText(40, 120, QStringLiteral("Quarterly budget review with Zanzibar"));
        painter.drawText(40, 220, QStringLiteral("Invoice 4711 for Hamburg"));
        painted = true;
    }

public:
    bool painted = false;
};

void waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(ScreenTextRecognition, LanguageFollowsTheLocale)
{
    struct Case {
        const char* locale;
        const char* language;
    };
    for (const Case& c : {Case{"en-US", "eng"}, Case{"de-DE", "deu"}, Case{"pt_BR", "por"}, Case{"zh-Hans", "chi_sim"},
                          Case{"zh-Hant-TW", "chi_tra"}, Case{"zh-TW", "chi_tra"}, Case{"auto", "eng"}, Case{"", "eng"}})
        EXPECT_EQ(TesseractTextRecognizer::tesseractLanguage(QString::fromLatin1(c.locale)), QString::fromLatin1(c.language))
            << c.locale;
}

TEST(ScreenTextRecognition, ReadsTheWordsOfAWindowOnTheScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X11 test display";
    WordsWindow window;
    window.setFlag(Qt::FramelessWindowHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    waitFor([&] { return window.painted && window.isExposed(); }, 5000);
    ASSERT_TRUE(window.painted);
    // Let the server draw what the client painted.
    waitFor([] { return false; }, 300);

    X11ScreenImageSource source;
    const ScreenImage shot = source.captureScreenImage();
    ASSERT_FALSE(shot.error) << shot.error->description.toStdString();
    EXPECT_EQ(shot.image.size(), QGuiApplication::primaryScreen()->geometry().size());

    TesseractTextRecognizer recognizer;
    std::atomic<bool> cancelled{false};
    const RecognizedText text = recognizer.recognizeText(shot.image, QStringLiteral("en-US"), cancelled);
    ASSERT_FALSE(text.error) << text.error->description.toStdString();
    const QStringList words = VisualContextManager::extractContextWords(text.lines);
    for (const char* expected : {"Quarterly", "Zanzibar", "Invoice", "4711", "Hamburg", "budget", "review"})
        EXPECT_TRUE(words.contains(QString::fromLatin1(expected))) << expected << " in " << words.join(' ').toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("with")));
    EXPECT_EQ(words.first(), QStringLiteral("Quarterly"));
}

TEST(ScreenTextRecognition, NoDisplayIsNoScreen)
{
    const QByteArray old = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":987");
    const ScreenImage shot = X11ScreenImageSource().captureScreenImage();
    qputenv("DISPLAY", old);
    ASSERT_TRUE(shot.error);
    EXPECT_EQ(*shot.error, X11ScreenImageSource::noDisplaysError());
    EXPECT_EQ(shot.error->description, QStringLiteral("No displays available for capture."));
}

}  // namespace
