#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::test {

// A copy of the installed en-US speech model (for MURMO_POCKETSPHINX_MODELS) whose acoustic
// model's means come through a named pipe: loading it waits, as on a stuck disk or lock, until
// release(); from then on every read of the means gets the real file.
class PipedSpeechModel {
public:
    // Builds the copy inside `folder`; root() is empty when the model is not installed.
    explicit PipedSpeechModel(const QString& folder)
    {
        const QDir installed(QStringLiteral("/usr/share/pocketsphinx/model/en-us"));
        const QDir installedAcoustic(installed.filePath("en-us"));
        QFile means(installedAcoustic.filePath("means"));
        if (!means.open(QIODevice::ReadOnly))
            return;
        means_ = means.readAll();
        const QDir model(QDir(folder).filePath("en-us"));
        const QDir acoustic(model.filePath("en-us"));
        QDir().mkpath(acoustic.path());
        for (const QString& file : installedAcoustic.entryList(QDir::Files))
            if (file != QLatin1String("means"))
                QFile::link(installedAcoustic.filePath(file), acoustic.filePath(file));
        QFile::link(installed.filePath("cmudict-en-us.dict"), model.filePath("cmudict-en-us.dict"));
        QFile::link(installed.filePath("en-us.lm.bin"), model.filePath("en-us.lm.bin"));
        pipe_ = QFile::encodeName(acoustic.filePath("means"));
        if (::mkfifo(pipe_.constData(), 0600) != 0)
            return;
        // A reader that goes away while the means are written (a load cut short) fails the
        // write instead of ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        root_ = folder;
        feeder_ = std::thread([this] { feed(); });
    }

    ~PipedSpeechModel()
    {
        stopping_ = true;
        if (feeder_.joinable())
            feeder_.join();
    }

    PipedSpeechModel(const PipedSpeechModel&) = delete;
    PipedSpeechModel& operator=(const PipedSpeechModel&) = delete;

    QString root() const { return root_; }
    void release() { released_ = true; }

private:
    // Once released, hands the means to every reader that opens the pipe, one after the other.
    void feed()
    {
        using namespace std::chrono_literals;
        while (!stopping_) {
            // Without a reader the open fails at once (ENXIO), so the feeder never blocks there.
            const int fd = released_ ? ::open(pipe_.constData(), O_WRONLY | O_NONBLOCK) : -1;
            if (fd < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (qsizetype sent = 0; sent < means_.size();) {
                const ssize_t n = ::write(fd, means_.constData() + sent, static_cast<size_t>(means_.size() - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
            // The next reader gets a pipe of its own: this one, still open for writing, is put
            // out of the way first, so that a reader opening it now finds the new one, and the
            // one reading it sees its end at the close, however late it gets there.
            const QByteArray next = pipe_ + ".next";
            if (::mkfifo(next.constData(), 0600) != 0 || ::rename(next.constData(), pipe_.constData()) != 0)
                stopping_ = true;
            ::close(fd);
        }
    }

    QByteArray means_;
    QByteArray pipe_;
    QString root_;
    std::atomic<bool> released_{false};
    std::atomic<bool> stopping_{false};
    std::thread feeder_;
};

}  // namespace murmo::test
