// murmo-model-download-bench: what downloading a model costs. Serves one large model file from a
// local HTTP server (on its own thread, generated chunk by chunk) and downloads it with
// ModelManager into a temporary folder; prints the wall time, the throughput and how much the
// process's peak memory grew while the file streamed to disk.
//
// Usage: murmo-model-download-bench [size in MB, default 512]

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/QtScheduler.h"
#include "speech/ModelManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>

using namespace murmo;

namespace {

// Peak resident memory of the process so far, in kB.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

class Server : public QObject {
public:
    explicit Server(qint64 fileBytes) : fileBytes_(fileBytes), chunk_(1 << 16, 'm') {}

    quint16 start()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
        return server_.serverPort();
    }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray request = socket->readAll();
        QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
        if (target.startsWith("/api/")) {
            QByteArray body = "[{\"type\":\"file\",\"path\":\"ggml-base.bin\",\"lfs\":{\"size\":" + QByteArray::number(fileBytes_) + "}}]";
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(fileBytes_) + "\r\nConnection: close\r\n\r\n");
        auto* left = new qint64(fileBytes_);
        auto feed = [this, socket, left] {
            // Keep a few chunks in flight, never the file.
            while (*left > 0 && socket->bytesToWrite() < 4 * chunk_.size()) {
                qint64 n = std::min<qint64>(*left, chunk_.size());
                socket->write(chunk_.constData(), n);
                *left -= n;
            }
            if (*left == 0 && socket->bytesToWrite() == 0) {
                delete left;
                socket->disconnectFromHost();
                socket->disconnect(this);
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, this, feed);
        feed();
    }

    QTcpServer server_{this};
    qint64 fileBytes_;
    QByteArray chunk_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    diag::setOutputSink([](const std::string&) {});  // only the figures on standard output
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const qint64 bytes = megabytes * 1'000'000;

    QThread serverThread;
    serverThread.start();
    Server server(bytes);
    server.moveToThread(&serverThread);
    quint16 port = 0;
    QMetaObject::invokeMethod(&server, [&] { port = server.start(); }, Qt::BlockingQueuedConnection);

    QTemporaryDir folder;
    NotificationCenter notifications;
    ModelManagerOptions options;
    options.modelsFolder = folder.path() + QStringLiteral("/Models");
    options.notifications = &notifications;
    const auto maintenance = ModelManager::makeMaintenanceQueue();
    options.mainScheduler = &MainThreadScheduler::instance();
    options.maintenanceScheduler = maintenance.get();
    options.hubBase = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    ModelManager manager(options);

    bool done = false;
    QObject context;
    notifications.addObserver(&context, notification_names::modelDownloadCompleted, [&](const QVariantMap&) {
        done = true;
        app.quit();
    });
    QObject::connect(&manager, &ModelManager::downloadErrorsChanged, &app, [&] {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(manager.downloadErrors().value("whisper-base")));
        app.quit();
    });

    const long rssBefore = peakRssKb();
    const auto began = std::chrono::steady_clock::now();
    manager.downloadModel(QStringLiteral("whisper-base"));
    app.exec();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long rssAfter = peakRssKb();

    serverThread.quit();
    serverThread.wait();
    if (!done)
        return 1;
    std::printf("model_download_%lldmb_seconds: %.2f\n", static_cast<long long>(megabytes), elapsed);
    std::printf("model_download_throughput_mb_per_s: %.0f\n", double(megabytes) / elapsed);
    std::printf("model_download_peak_rss_growth_mb: %.1f\n", double(rssAfter - rssBefore) / 1024.0);
    return 0;
}
