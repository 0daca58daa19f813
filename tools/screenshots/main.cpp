// Draws the main window's pages with sample notes and usage into PNG files:
//   murmo-screenshots FOLDER
// Each page is a fresh window on its own notes store, so the pictures do not depend on each
// other. Later windows add their pages here.
#include "MainWindowRig.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "SetupWindowRig.h"
#include "platform/keys/KeyTexts.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>

using namespace murmo;

namespace {

bool shoot(const QString& folder, const QString& name, const std::function<void(MainWindowRig&)>& prepare,
           QSize size = QSize(960, 700), const std::function<void(MainWindowRig&)>& shown = {})
{
    QTemporaryDir data;
    // A fixed moment keeps the relative times and the chart the same from run to run.
    MainWindowRig rig(data.path(), QDateTime(QDate(2026, 3, 14), QTime(10, 0)));
    prepare(rig);
    if (rig.createView(size).status() != QQuickView::Ready)
        return false;
    rig.showAndWait();
    if (shown)
        shown(rig);
    rig.settle(300);
    const QImage image = rig.view()->grabWindow();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "murmo-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool save(QQuickView& view, const QString& folder, const QString& name)
{
    const QImage image = view.grabWindow();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "murmo-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// One page of the setup window: a fresh flow, prepared, then moved to its step.
bool shootSetup(const QString& folder, const QString& name, int step, const std::function<void(SetupWindowRig&)>& prepare,
                SetupEnvironment environment = {QStringLiteral("GNOME"), false})
{
    SetupWindowRig rig(std::move(environment));
    prepare(rig);
    if (rig.createView().status() != QQuickView::Ready) {
        std::fprintf(stderr, "murmo-screenshots: %s\n", qPrintable(rig.warnings().join(QLatin1Char('\n'))));
        return false;
    }
    rig.showAndWait();
    rig.flow().restoreStep(step);
    rig.settle(400);
    return save(*rig.view(), folder, name);
}

// The settings view of a rig whose window shows the settings page, once it has been made.
PreferencesViewModel* shownPreferences(MainWindowRig& rig)
{
    rig.settle(200);
    return rig.settingsRig().preferences();
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: murmo-screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "murmo-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    ok &= shoot(folder, QStringLiteral("main-window-notes"), [](MainWindowRig& rig) { rig.addSampleNotes(); });
    ok &= shoot(folder, QStringLiteral("main-window-live-preview"), [](MainWindowRig& rig) {
        rig.addSampleNotes();
        rig.window().appear();
        rig.startPreview(QStringLiteral("and remember to book the table for eight"));
    });
    ok &= shoot(folder, QStringLiteral("main-window-empty"), [](MainWindowRig&) {});
    ok &= shoot(folder, QStringLiteral("main-window-no-matches"), [](MainWindowRig& rig) {
        rig.addSampleNotes();
        rig.window().setSearchText(QStringLiteral("zebra"));
    });
    ok &= shoot(folder, QStringLiteral("main-window-usage"), [](MainWindowRig& rig) {
        rig.addSampleNotes();
        rig.addSampleUsage();
        rig.window().showUsagePage();
    });
    ok &= shoot(folder, QStringLiteral("main-window-settings"), [](MainWindowRig& rig) {
        rig.window().showSettingsPage();
    });
    ok &= shoot(folder, QStringLiteral("main-window-delete"), [](MainWindowRig& rig) {
        rig.addSampleNotes();
        rig.window().appear();
        rig.window().requestDelete();
    });
    // The settings destination, one picture per pane.
    for (const char* tab : {"general", "engine", "permissions", "advanced", "support"}) {
        ok &= shoot(
            folder, QStringLiteral("settings-%1").arg(QString::fromLatin1(tab)),
            [](MainWindowRig& rig) { rig.window().showSettingsPage(); }, QSize(960, 760),
            [tab](MainWindowRig& rig) {
                rig.settle(200);
                if (auto* preferences = rig.settingsRig().preferences())
                    preferences->selectTab(QString::fromLatin1(tab));
            });
    }
    // Whisper chosen: the model list with downloaded, downloading and recommended rows.
    ok &= shoot(
        folder, QStringLiteral("settings-engine-whisper"), [](MainWindowRig& rig) { rig.window().showSettingsPage(); },
        QSize(960, 900), [](MainWindowRig& rig) {
            auto* preferences = shownPreferences(rig);
            if (!preferences)
                return;
            preferences->selectTab(PreferencesTab::engine);
            if (auto* pane = qobject_cast<EngineTabModel*>(preferences->pane())) {
                pane->selectModel(QStringLiteral("whisper-base"));  // downloaded: nothing to fetch
                pane->selectEngine(EngineType::whisper);
            }
            rig.settle(300);
        });
    // Open drop-downs: the stop sound low in the window (the menu opens upwards to stay inside
    // it), and the long language list of Whisper with a search typed.
    ok &= shoot(
        folder, QStringLiteral("settings-general-stop-sound-open"),
        [](MainWindowRig& rig) { rig.window().showSettingsPage(); }, QSize(960, 640), [](MainWindowRig& rig) {
            auto* preferences = shownPreferences(rig);
            if (!preferences)
                return;
            if (auto* pane = qobject_cast<GeneralTabModel*>(preferences->pane()))
                pane->stopSoundDropdown()->handleControlTap();
        });
    // Old notes kept because the clock would make even the newest one too old.
    ok &= shoot(
        folder, QStringLiteral("settings-general-clock-doubt"),
        [](MainWindowRig& rig) {
            rig.addSampleNotes();
            rig.settings().setInteger(settings_keys::retentionDays, 30);
            rig.settings().setString(settings_keys::notesClockDoubt,
                                     QStringLiteral("2026-03-14T09:00:00.000Z/2026-05-20T10:00:00.000Z"));
            rig.window().showSettingsPage();
        },
        QSize(960, 1160));
    // The notes kept, at the pane's end: the menu opens with the chosen option in view.
    ok &= shoot(
        folder, QStringLiteral("settings-general-retention-open"),
        [](MainWindowRig& rig) { rig.window().showSettingsPage(); }, QSize(960, 700), [](MainWindowRig& rig) {
            auto* preferences = shownPreferences(rig);
            auto* pane = preferences ? qobject_cast<GeneralTabModel*>(preferences->pane()) : nullptr;
            if (!pane)
                return;
            rig.settle(200);
            for (auto* item : rig.view()->rootObject()->findChildren<QQuickItem*>()) {
                if (item->property("label").toString() == QLatin1String("Keep notes for"))
                    item->forceActiveFocus(Qt::TabFocusReason);
            }
            rig.settle(100);
            pane->retentionDropdown()->handleControlTap();
        });
    ok &= shoot(
        folder, QStringLiteral("settings-engine-languages-open"),
        [](MainWindowRig& rig) { rig.window().showSettingsPage(); }, QSize(960, 760), [](MainWindowRig& rig) {
            auto* preferences = shownPreferences(rig);
            if (!preferences)
                return;
            preferences->selectTab(PreferencesTab::engine);
            auto* pane = qobject_cast<EngineTabModel*>(preferences->pane());
            if (!pane)
                return;
            pane->selectModel(QStringLiteral("whisper-base"));
            pane->selectEngine(EngineType::whisper);
            rig.settle(600);
            pane->languageDropdown()->handleControlTap();
            rig.settle(100);
            pane->languageDropdown()->setSearchText(QStringLiteral("an"));
        });

    // The first-run setup, page by page.
    auto whisper = [](SetupWindowRig& rig) {
        rig.settings().setString(QStringLiteral("selectedEngine"), QStringLiteral("whisper"));
        rig.models().downloaded.insert(QStringLiteral("whisper-tiny"));
    };
    ok &= shootSetup(folder, QStringLiteral("setup-1-welcome"), 0, [](SetupWindowRig&) {});
    ok &= shootSetup(folder, QStringLiteral("setup-2-microphone"), 1, [](SetupWindowRig& rig) {
        rig.backend().microphone = PlatformAuthorization::notDetermined;
    });
    ok &= shootSetup(folder, QStringLiteral("setup-3-speech"), 2, [](SetupWindowRig&) {});
    ok &= shootSetup(folder, QStringLiteral("setup-4-accessibility"), 3, [](SetupWindowRig&) {});
    ok &= shootSetup(folder, QStringLiteral("setup-4-accessibility-wayland"), 3, [](SetupWindowRig&) {},
                     {QStringLiteral("KDE"), true});
    ok &= shootSetup(folder, QStringLiteral("setup-5-engine"), 4, whisper);
    ok &= shootSetup(folder, QStringLiteral("setup-6-download"), 5, [&](SetupWindowRig& rig) {
        whisper(rig);
        rig.models().progress[QStringLiteral("whisper-small")] = 0.426;
    });
    ok &= shootSetup(folder, QStringLiteral("setup-6-download-failed"), 5, [&](SetupWindowRig& rig) {
        whisper(rig);
        rig.settings().setString(QStringLiteral("selectedModelId"), QStringLiteral("whisper-small"));
        rig.models().errors[QStringLiteral("whisper-small")] = QStringLiteral("Not enough disk space. Need 490 MB.");
    });
    ok &= shootSetup(folder, QStringLiteral("setup-7-trial"), 6, [](SetupWindowRig&) {});
    // A Wayland session without the desktop's shortcuts portal or the input group: no key works.
    ok &= shootSetup(folder, QStringLiteral("setup-7-trial-no-key"), 6, [](SetupWindowRig& rig) {
        rig.keyboard().reason = keytexts::waylandNeedsInputGroup();
    });
    {
        // A take in progress, then the finished trial.
        SetupWindowRig rig;
        rig.backend().trusted = true;
        if (rig.createView().status() == QQuickView::Ready) {
            rig.showAndWait();
            rig.flow().restoreStep(6);
            rig.settle(400);
            CompleteStepModel* complete = rig.flow().completeStep();
            complete->toggleRecording();
            rig.scheduler().runUntilIdle();
            rig.settle(300);
            ok &= save(*rig.view(), folder, QStringLiteral("setup-7-trial-recording"));
            complete->toggleRecording();
            rig.speech().deliverLatestFinal(QStringLiteral("lets reschedule our appointment for tuesday at 3 pm"));
            rig.scheduler().runUntilIdle();
            rig.scheduler().runUntilIdle();
            rig.settle(300);
            ok &= save(*rig.view(), folder, QStringLiteral("setup-7-trial-done"));
        } else {
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
