#pragma once

#include <QObject>
#include <QString>

namespace murmo {

class SettingsStore;
class UserNotifier;

// Tells the user, once, by a desktop notification, what the log alone kept from them: that their
// settings file could not be read at start (its settings start from their defaults), that a hand
// edit made while it ran could not be read and was kept aside (each such edit once), or that
// changes stop being saved (a full disk, a folder Murmo cannot write). The General pane keeps
// saying it while it lasts. A failure that goes on the same way is not told again; one that comes
// back after a good save is.
class SettingsProblemNotice final : public QObject {
    Q_OBJECT
public:
    SettingsProblemNotice(SettingsStore& settings, UserNotifier& notifier, QObject* parent = nullptr);

private:
    void saveProblemChanged();

    SettingsStore& settings_;
    UserNotifier& notifier_;
    QString told_;
    QString toldEdit_;
};

}  // namespace murmo
