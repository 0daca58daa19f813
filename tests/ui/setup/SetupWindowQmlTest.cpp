#include "SetupWindowRig.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

namespace murmo {
namespace {

// Every page of the setup window loads and draws its view model without a QML warning: a
// property the QML reads that the model lacks, or a binding that fails, shows up here. With
// MURMO_SCREENSHOT_DIR set, each page is also saved there as a PNG.
TEST(SetupWindowQmlTest, EveryStepDrawsWithoutWarnings)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), true});
    rig.settings().setString(QStringLiteral("selectedEngine"), QStringLiteral("whisper"));
    rig.models().progress[QStringLiteral("whisper-small")] = 0.42;
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();
    const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR");
    for (int step = 0; step <= 6; ++step) {
        SCOPED_TRACE(step);
        rig.flow().restoreStep(step);
        ASSERT_TRUE(test::waitUntil([&] { return rig.pageShown(step); }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(rig.view(), 30000));
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            rig.view()->grabWindow().save(shots + QStringLiteral("/setup-%1.png").arg(step));
        }
    }
    // The trial: recording, then a take that captured nothing.
    CompleteStepModel* complete = rig.flow().completeStep();
    ASSERT_NE(complete, nullptr);
    complete->toggleRecording();
    EXPECT_TRUE(test::waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return complete->session().isRecording();
    }));
    complete->toggleRecording();
    rig.scheduler().advanceSeconds(3);
    EXPECT_TRUE(test::waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return complete->showsError();
    }));
    // A warning the drawn error would raise comes with its redraw.
    ASSERT_TRUE(test::deliverPostedEvents());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(rig.view(), 30000));
    EXPECT_TRUE(rig.warnings().isEmpty()) << rig.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace murmo
