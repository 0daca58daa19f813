#include "platform/input/InputInjector.h"

#include "platform/input/InputTexts.h"
#include "platform/input/XTestInputInjector.h"

namespace murmo {

namespace {

class NullInputInjector final : public InputInjector {
public:
    explicit NullInputInjector(QString reason) : reason_(std::move(reason)) {}
    bool isAvailable() const override { return false; }
    QString unavailableReason() const override { return reason_; }
    bool postPasteChord(PasteChord) override { return false; }
    void typeText(const QString&, std::function<void(bool)> done) override { done(false); }

private:
    QString reason_;
};

}  // namespace

std::unique_ptr<InputInjector> createInputInjector()
{
    const QByteArray forced = qgetenv("MURMO_INPUT");
    if (forced == "null")
        return std::make_unique<NullInputInjector>(input_texts::turnedOff());
    QString reason;
    if (qgetenv("XDG_SESSION_TYPE") != "wayland" || forced == "xtest") {
        if (auto xtest = XTestInputInjector::open(&reason))
            return xtest;
    } else {
        reason = input_texts::waylandUnsupported();
    }
    return std::make_unique<NullInputInjector>(reason);
}

}  // namespace murmo
