#include "shell/SettingsProblemNotice.h"

#include "core/CoreTexts.h"
#include "core/SettingsStore.h"
#include "platform/notifications/UserNotifier.h"

namespace murmo {

SettingsProblemNotice::SettingsProblemNotice(SettingsStore& settings, UserNotifier& notifier, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(notifier)
{
    if (const QString problem = settings_.loadProblem(); !problem.isEmpty())
        notifier_.show(core_texts::settingsNotReadTitle(), problem);
    connect(&settings_, &SettingsStore::problemChanged, this, &SettingsProblemNotice::saveProblemChanged);
    saveProblemChanged();
}

void SettingsProblemNotice::saveProblemChanged()
{
    // A hand edit kept aside while Murmo runs is told as the same damage found at start is.
    if (const QString edit = settings_.editProblem(); !edit.isEmpty() && edit != toldEdit_) {
        toldEdit_ = edit;
        notifier_.show(core_texts::settingsNotReadTitle(), edit);
    }
    const QString error = settings_.lastSaveError();
    if (error.isEmpty()) {
        told_.clear();
        return;
    }
    // Saves refused on purpose were announced with the load problem.
    if (error == told_ || settings_.savesRefused())
        return;
    told_ = error;
    notifier_.show(core_texts::settingsNotSavedTitle(), error + QLatin1Char(' ') + core_texts::settingsKeptUntilSaved());
}

}  // namespace murmo
