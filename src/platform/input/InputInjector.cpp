#include "platform/input/InputInjector.h"

#include "core/Diagnostics.h"
#include "platform/input/InputTexts.h"
#include "platform/input/RemoteDesktopInputInjector.h"
#include "platform/input/UinputInputInjector.h"
#include "platform/input/VirtualKeyboardInputInjector.h"
#include "platform/input/XTestInputInjector.h"
#include "platform/wayland/WaylandConnection.h"

#include <QStringList>

namespace murmo {

namespace {

class NullInputInjector final : public InputInjector {
public:
    explicit NullInputInjector(QString reason) : reason_(std::move(reason)) {}
    QString name() const override { return QStringLiteral("null"); }
    bool isAvailable() const override { return false; }
    QString unavailableReason() const override { return reason_; }
    bool postPasteChord(PasteChord) override { return false; }
    void typeText(const QString&, std::function<void(bool)> done) override { done(false); }

private:
    QString reason_;
};

void logChoice(const QString& chosen, const QStringList& notUsed)
{
    QString message = QStringLiteral("Input injection: %1").arg(chosen);
    if (!notUsed.isEmpty())
        message += QStringLiteral(" (%1)").arg(notUsed.join(QStringLiteral("; ")));
    diag::systemLog("Insertion", diag::Level::Notice, message);
}

}  // namespace

std::vector<InputInjectorCandidate> inputInjectorCandidates(bool waylandSession, RestoreTokenStore tokens)
{
    std::vector<InputInjectorCandidate> candidates;
    if (!waylandSession) {
        candidates.push_back({QStringLiteral("xtest"), [](QString* reason) -> std::unique_ptr<InputInjector> {
                                  return XTestInputInjector::open(reason);
                              }});
        return candidates;
    }
    candidates.push_back({QStringLiteral("virtual-keyboard"), [](QString* reason) -> std::unique_ptr<InputInjector> {
                              return VirtualKeyboardInputInjector::open(reason);
                          }});
    candidates.push_back({QStringLiteral("remote-desktop"), [tokens](QString* reason) -> std::unique_ptr<InputInjector> {
                              return RemoteDesktopInputInjector::open(QDBusConnection::sessionBus(), tokens, reason);
                          }});
    candidates.push_back({QStringLiteral("uinput"), [](QString* reason) -> std::unique_ptr<InputInjector> {
                              auto device = openUinputDevice(QStringLiteral("/dev/uinput"), reason);
                              if (!device)
                                  return nullptr;
                              return std::make_unique<UinputInputInjector>(std::move(device), KeyboardLayout::fromNames());
                          }});
    return candidates;
}

std::unique_ptr<InputInjector> createInputInjector(const std::vector<InputInjectorCandidate>& candidates)
{
    QStringList notUsed;
    QString firstReason;
    for (const auto& candidate : candidates) {
        QString reason;
        if (auto injector = candidate.open(&reason)) {
            logChoice(candidate.name, notUsed);
            return injector;
        }
        if (firstReason.isEmpty())
            firstReason = reason;
        notUsed << QStringLiteral("%1 not used: %2").arg(candidate.name, reason);
    }
    logChoice(QStringLiteral("null"), notUsed);
    // The preferred route's reason is the one that tells the user what is missing.
    return std::make_unique<NullInputInjector>(firstReason.isEmpty() ? input_texts::noRoute() : firstReason);
}

std::unique_ptr<InputInjector> createInputInjector(RestoreTokenStore tokens)
{
    const QByteArray forced = qgetenv("MURMO_INPUT");
    if (forced == "null")
        return std::make_unique<NullInputInjector>(input_texts::turnedOff());
    // XTest also serves an X11 application under Xwayland when asked for by name.
    const bool wayland = wayland::isWaylandSession() && forced != "xtest";
    auto candidates = inputInjectorCandidates(wayland, std::move(tokens));
    if (!forced.isEmpty())
        std::erase_if(candidates, [&](const InputInjectorCandidate& c) { return c.name != QString::fromLatin1(forced); });
    return createInputInjector(candidates);
}

}  // namespace murmo
