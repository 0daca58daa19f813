#pragma once

#include "app/permissions/PermissionManager.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "ui/setup/FirstRunSetupModel.h"
#include "ui/setup/SetupFakes.h"
#include "fakes/FakeKeyMonitor.h"

#include <QQuickView>
#include <QStringList>

#include <memory>

namespace murmo {

// The setup window drawn over the real flow, permission manager and page models, with a fake
// permission backend, model store, microphone and recognizer that the caller sets. Delays of the
// flow run on a ManualScheduler the caller advances. Main thread, with a QGuiApplication.
class SetupWindowRig {
public:
    explicit SetupWindowRig(SetupEnvironment environment = {QStringLiteral("GNOME"), false});
    ~SetupWindowRig();

    ManualScheduler& scheduler() { return main_; }
    SettingsStore& settings() { return *settings_; }
    test::FakePermissionBackend& backend() { return backend_; }
    PermissionManager& permissions() { return *permissions_; }
    test::FakeModelStore& models() { return models_; }
    test::FakeSpeech& speech() { return speech_; }
    FirstRunSetupModel& flow() { return *flow_; }
    // The keys the trial's key monitor sees (none unless the caller sends some); a reason set
    // before the trial page shows makes it a monitor that cannot work in this session.
    test::FakeKeyboard& keyboard() { return *keyboard_; }
    int completions() const { return completions_; }

    // Loads the window's QML into a view of the window's size; the flow comes on screen.
    QQuickView& createView();
    QQuickView* view() { return view_.get(); }
    void showAndWait();
    // Runs the event loop for a while (animations, redraws).
    void settle(int milliseconds = 400);
    // Whether the page for `step` is the one on screen, alone: it has faded in and every other
    // page has faded out. Its controls take the focus from the moment its step is active; until
    // the last page's fade has ended, that page's controls are drawn too.
    bool pageShown(int step) const;
    // QML warnings since the view was made.
    const QStringList& warnings() const { return warnings_; }

private:
    ManualScheduler main_;
    std::unique_ptr<SettingsStore> settings_;
    test::FakePermissionBackend backend_;
    std::unique_ptr<PermissionManager> permissions_;
    test::FakeModelStore models_;
    test::FakeCapture capture_;
    test::FakeSpeech speech_;
    std::optional<QString> speechError_;
    std::shared_ptr<test::FakeKeyboard> keyboard_ = std::make_shared<test::FakeKeyboard>();
    std::unique_ptr<FirstRunSetupModel> flow_;
    std::unique_ptr<QQuickView> view_;
    QStringList warnings_;
    int completions_ = 0;
};

}  // namespace murmo
