#pragma once

#include "ui/settings/SettingsServices.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QQmlComponent;
class QQmlContext;

namespace murmo {

// Makes the settings view model each time the main window shows its settings destination (the
// QML of the destination asks for it), so every visit starts on General with fresh panes. Owned
// by the application beside the long-lived managers it hands on.
class PreferencesFactory : public QObject {
    Q_OBJECT
public:
    explicit PreferencesFactory(SettingsServices services, QObject* parent = nullptr);

    // A new PreferencesViewModel, owned by the QML that asked for it.
    Q_INVOKABLE QObject* makePreferencesView();

    // The view model made last, while its view lives (tools drive the pane shown).
    QObject* latestView() const { return views_.isEmpty() ? nullptr : views_.last().data(); }

    // The QML of the settings view.
    static QUrl viewSource();
    // Offers the factory ("settingsFactory") and the view's QML ("settingsView") to a window's QML,
    // and compiles the view and its panes in the background, so the first visit only builds them.
    void install(QQmlContext& context);
    // Every component compiled in the background is ready (or failed, which the visit reports).
    bool isPreloaded() const;

public slots:
    // The speech manager changed engines: the views shown now follow.
    void activeEngineChanged();
    // Whether the user can take windows out of the taskbar changed (a status area came or went).
    void taskbarChoiceChanged();

private:
    SettingsServices services_;
    QList<QPointer<QObject>> views_;
    QList<QPointer<QQmlComponent>> preloads_;
};

}  // namespace murmo
