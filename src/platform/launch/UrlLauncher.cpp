#include "platform/launch/UrlLauncher.h"

#include "core/Diagnostics.h"
#include "platform/launch/LaunchTexts.h"

#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>

namespace murmo {

namespace {

// Some desktops' xdg-open runs the handler in the foreground and ends with it: one still running
// after this long has found and started its handler.
constexpr int handedOverAfterMs = 10'000;

}  // namespace

UrlLauncher::UrlLauncher(QString program, QObject* parent) : QObject(parent), program_(std::move(program)) {}

void UrlLauncher::open(const QString& url, Done done)
{
    auto* process = new QProcess(this);
    // Nothing of the opener or its handler is read; their output goes where ours goes.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto pending = std::make_shared<Done>(std::move(done));
    const auto report = [pending](const QString& failure) {
        if (!*pending)
            return;
        const Done call = std::exchange(*pending, Done());
        if (!failure.isEmpty())
            diag::line("⚠️", "UrlLauncher", QStringLiteral("Could not open the address: %1").arg(failure));
        call(failure);
    };
    connect(process, &QProcess::errorOccurred, this, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;  // a crash also ends in finished()
        report(launchtexts::openerMissing());
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this, [process, report](int status, QProcess::ExitStatus exit) {
        if (exit == QProcess::CrashExit)
            report(launchtexts::openerCrashed());
        else if (status == 3)
            report(launchtexts::noHandler());
        else if (status != 0)
            report(launchtexts::handlerFailed(status));
        else
            report(QString());
        process->deleteLater();
    });
    QTimer::singleShot(handedOverAfterMs, process, [report] { report(QString()); });
    // An argument list, never a shell: the address reaches xdg-open as one word.
    process->start(program_, {url});
}

}  // namespace murmo
