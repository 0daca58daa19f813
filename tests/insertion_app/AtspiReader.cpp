// Reads the focused text field of the desktop through the accessibility bus, for tests whose
// applications run as another user (the Wayland rig): an application's accessibility bridge
// answers only clients of its own user, so the reader runs as that user, driven over stdin/stdout.
//
// Commands (one per line) and answers:
//   focused   -> "focused <pid> <base64 of the UTF-8 text>", or "none" without a focused text field
//   quit
// At start it prints "ready <pid>", or "error <reason>" and exits when AT-SPI cannot be reached.
#include "platform/accessibility/AtspiAccessibilityService.h"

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
    if (!accessibility.start()) {
        reply("error " + accessibility.unavailableReason().toUtf8());
        return 1;
    }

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
