#include "SetupWindowRig.h"

#include "platform/speech/SpeechPlatform.h"
#include "ui/common/WindowTitleAnnouncer.h"
#include "ui/setup/SetupWindowView.h"

#include "support/QuickTestUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlEngine>
#include <QQuickItem>

#include <cstdio>

namespace murmo {

SetupWindowRig::SetupWindowRig(SetupEnvironment environment) : settings_(SettingsStore::inMemory())
{
    permissions_ = std::make_unique<PermissionManager>(main_, *settings_, backend_, nullptr, /*skipInitialCheck=*/true);
    flow_ = std::make_unique<FirstRunSetupModel>(FirstRunSetupModel::Dependencies{
        main_, *settings_, *permissions_, models_, capture_, nullptr,
        [this]() -> std::unique_ptr<SpeechControl> {
            return std::make_unique<test::ForwardingSpeech>(speech_, &speechError_);
        },
        {},
        [keyboard = keyboard_] { return std::make_unique<test::FakeKeyMonitor>(keyboard); },
        std::move(environment),
        [this] { ++completions_; },
        [platform = speechplatform::load()] { return EngineSelectionModel::installedBuiltInLanguages(*platform); }});
}

SetupWindowRig::~SetupWindowRig()
{
    if (flow_)
        flow_->disappear();
    view_.reset();
}

QQuickView& SetupWindowRig::createView()
{
    view_ = std::make_unique<QQuickView>();
    // As the program's hosted windows do: the window's name follows the step.
    announceTitleChanges(*view_);
    QObject::connect(view_->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
        for (const QQmlError& error : list)
            warnings_ << error.toString();
    });
    prepareSetupWindowEngine(*view_->engine(), *flow_);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(960, 700);
    view_->setSource(setupWindowSource());
    if (view_->status() == QQuickView::Error)
        for (const QQmlError& error : view_->errors())
            warnings_ << error.toString();
    flow_->appear();
    return *view_;
}

void SetupWindowRig::showAndWait()
{
    if (!test::showAndWaitForFirstFrame(*view_))
        std::fprintf(stderr, "The window was not drawn within 30 s\n");
}

bool SetupWindowRig::pageShown(int step) const
{
    if (!view_ || !view_->rootObject())
        return false;
    bool found = false;
    for (QQuickItem* item : view_->rootObject()->findChildren<QQuickItem*>()) {
        const QVariant itemStep = item->property("step");
        if (!itemStep.isValid() || !item->property("current").isValid())
            continue;
        const bool mine = itemStep.toInt() == step;
        if (mine && !item->property("current").toBool())
            return false;
        if (item->opacity() != (mine ? 1.0 : 0.0))
            return false;
        found = found || mine;
    }
    return found;
}

void SetupWindowRig::settle(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace murmo
