// Reads the focused text field of the desktop through the accessibility bus, for tests whose
// applications run as another user (the Wayland rig): an application's accessibility bridge
// answers only clients of its own user, so the reader runs as that user, driven over stdin/stdout.
//
// Commands (one per line) and answers:
//   focused   -> "focused <pid> <base64 of the UTF-8 text>", or "none" without a focused text field
//   front     -> "front <pid> <window id> <names windows: 0|1> <base64 of the app id> <base64 of the
//                name>" for the application in front as Murmo's window tracking sees it (the
//                session's backend), or "front none <names windows: 0|1>"
//   quit
// At start it prints "ready <pid>", or "error <reason>" and exits when AT-SPI cannot be reached.
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/windows/WindowSystem.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

namespace {

void reply(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    murmo::AtspiAccessibilityService accessibility;
    // A desktop that has not switched its accessibility bus on yet gets it on, as Murmo does.
    if (!accessibility.start() && !accessibility.enable()) {
        reply("error " + accessibility.unavailableReason().toUtf8());
        return 1;
    }

    const std::unique_ptr<murmo::WindowSystem> windows = murmo::createWindowSystem(accessibility);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer.append(chunk, n);
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray command = buffer.left(end).trimmed();
            buffer.remove(0, end + 1);
            if (command == "quit") {
                app.quit();
                return;
            }
            if (command == "front") {
                const std::optional<murmo::RunningApplication> front = windows->frontmostApplication();
                const QByteArray names = windows->namesWindows() ? "1" : "0";
                if (!front) {
                    reply("front none " + names);
                    continue;
                }
                const QString name = front->localizedName.isEmpty() ? front->windowClass : front->localizedName;
                reply("front " + QByteArray::number(front->processId) + ' ' + QByteArray::number(front->windowId) + ' ' +
                      names + ' ' + front->desktopId.toUtf8().toBase64() + ' ' + name.toUtf8().toBase64());
                continue;
            }
            const murmo::AccessibleElementPtr element = accessibility.focusedElement();
            const std::optional<qint32> pid = element ? element->processId() : std::nullopt;
            const std::optional<QString> text = element ? element->stringValue() : std::nullopt;
            if (!pid || !text)
                reply("none");
            else
                reply("focused " + QByteArray::number(*pid) + ' ' + text->toUtf8().toBase64());
        }
    });

    reply("ready " + QByteArray::number(static_cast<qint64>(getpid())));
    return app.exec();
}
