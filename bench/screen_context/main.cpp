// Screen-text context and legacy import figures:
//   ocr_pass_ms            one pass (X11 grab, Tesseract, word extraction) of a 1920 x 1080 screen
//                          full of text on a private Xvfb (the recogniser reads it in bands, one
//                          thread each, up to four)
//   ocr_pass_cpu_ms        the CPU time of that pass, all threads together (less dependent on load)
//   ocr_pass_peak_rss_mb   the process's peak resident memory after the passes
//   json_import_10000_notes_ms   NotesStore::importLegacyNotes of a file of 10,000 notes
// Run: build/bench/screen_context/murmo-screen-context-bench [passes, default 3]

#include "capture/TesseractTextRecognizer.h"
#include "capture/VisualContextManager.h"
#include "capture/X11ScreenImageSource.h"
#include "core/SettingsStore.h"
#include "data/notes/NotesDatabase.h"
#include "data/notes/NotesStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace murmo;

namespace {

const char* const kWords[] = {"Quarterly", "budget", "review", "meeting", "Zanzibar", "invoice", "customer",
                              "release", "schedule", "Hamburg", "dashboard", "settings", "project", "4711",
                              "deadline", "Murmo", "dictation", "keyboard", "language", "window"};

class TextScreen final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.setPen(Qt::black);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        painter.setFont(font);
        int n = 0;
        for (int y = 24; y < height(); y += 22) {
            QString line;
            for (int i = 0; i < 18; ++i)
                line += QString::fromLatin1(kWords[(n++ * 7) % std::size(kWords)]) + QLatin1Char(' ');
            painter.drawText(16, y, line);
        }
        painted = true;
    }

public:
    bool painted = false;
};

// CPU time of the whole process (all threads), in milliseconds.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Starts Xvfb on a free display; its pid, or -1.
pid_t startXvfb(std::string& display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0)
        return -1;
    display = ":" + std::string(buffer, static_cast<std::size_t>(n));
    display.erase(display.find_last_not_of(" \n") + 1);
    return pid;
}

double importBench()
{
    QTemporaryDir dir;
    QByteArray json = "[";
    for (int i = 0; i < 10000; ++i) {
        if (i)
            json += ',';
        json += QStringLiteral(R"({"id":"%1","title":"Note %2","body":"Dictated text number %2 with a few more words",)"
                               R"("createdAt":%3,"updatedAt":"2024-05-01T10:%4:00.250Z","confidence":0.9,"engineType":"whisper","modelId":"base"})")
                    .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                    .arg(i)
                    .arg(1700000000 + i)
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    }
    json += ']';
    const QString file = dir.filePath(QStringLiteral("notes.json"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size())
        return -1;
    out.close();
    auto settings = SettingsStore::inMemory();
    NotesStore store(NotesDatabase::openFile(dir.filePath(QStringLiteral("notes.store"))), *settings,
                     QStringLiteral("activeNoteID"), nullptr);
    QElapsedTimer timer;
    timer.start();
    store.importLegacyNotes(file, false);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::string display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "screen-context bench: Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        TextScreen screen;
        screen.setFlag(Qt::FramelessWindowHint);
        screen.setGeometry(0, 0, 1920, 1080);
        screen.show();
        QElapsedTimer wait;
        wait.start();
        while ((!screen.painted || wait.elapsed() < 500) && wait.elapsed() < 10000)
            QGuiApplication::processEvents(QEventLoop::AllEvents, 20);

        X11ScreenImageSource source;
        TesseractTextRecognizer recognizer;
        std::atomic<bool> cancelled{false};
        std::vector<double> times;
        std::vector<double> cpuTimes;
        qsizetype wordCount = 0;
        for (int i = 0; i < passes; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = cpuMs();
            ScreenImage shot = source.captureScreenImage();
            if (shot.error) {
                std::fprintf(stderr, "screen-context bench: %s\n", qPrintable(shot.error->description));
                status = 1;
                break;
            }
            const RecognizedText text = recognizer.recognizeText(shot.image, QStringLiteral("en-US"), cancelled);
            wordCount = VisualContextManager::extractContextWords(text.lines).size();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            cpuTimes.push_back(cpuMs() - cpuStart);
        }
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            std::sort(cpuTimes.begin(), cpuTimes.end());
            std::printf("ocr_pass_ms: %.1f\n", times[times.size() / 2]);
            // What the pass costs whatever else the machine is doing (all threads together).
            std::printf("ocr_pass_cpu_ms: %.1f\n", cpuTimes[cpuTimes.size() / 2]);
            std::printf("ocr_pass_peak_rss_mb: %.1f\n", peakRssMb());
            std::fprintf(stderr, "(%lld context words, median of %zu passes)\n", static_cast<long long>(wordCount),
                         times.size());
        }
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);

    std::printf("json_import_10000_notes_ms: %.1f\n", importBench());
    return status;
}
