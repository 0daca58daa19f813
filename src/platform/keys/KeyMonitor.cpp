#include "platform/keys/KeyMonitor.h"

#include "core/Diagnostics.h"
#include "murmo/Version.h"
#include "platform/keys/KeyTexts.h"

namespace murmo {

namespace {

class NullKeyMonitor final : public KeyMonitor {
public:
    explicit NullKeyMonitor(QString reason) : reason_(std::move(reason)) {}
    QString name() const override { return QStringLiteral("null"); }
    QString unavailableReason() const override { return reason_; }
    bool start(Scheduler&, Handler) override { return false; }
    void stop() override {}

private:
    QString reason_;
};

}  // namespace

std::unique_ptr<KeyMonitor> makeNullKeyMonitor(QString reason)
{
    if (reason.isEmpty())
        reason = keytexts::turnedOff();
    return std::make_unique<NullKeyMonitor>(std::move(reason));
}

std::unique_ptr<KeyMonitor> createKeyMonitor()
{
    const QByteArray forced = qgetenv("MURMO_KEYS");
    QString reason = forced == "null" ? keytexts::turnedOff() : keytexts::noKeyboardAccess();
    if (qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        reason = keytexts::waylandNeedsInputGroup();
    diag::systemLog(version::kApplicationIdentifier, "Hotkeys", diag::Level::Notice,
                    QStringLiteral("Key monitor: null (%1)").arg(reason));
    return makeNullKeyMonitor(reason);
}

}  // namespace murmo
