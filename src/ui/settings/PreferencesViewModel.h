#pragma once

#include "ui/settings/SettingsServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

namespace murmo {

// The settings panes.
enum class PreferencesTab { general, engine, permissions, advanced, support };

namespace preferences_tab {
QString rawValue(PreferencesTab tab);
std::optional<PreferencesTab> fromRawValue(const QString& raw);
QString sidebarTitle(PreferencesTab tab);
// The name of the symbol drawn beside the title.
QString symbol(PreferencesTab tab);
// The sidebar's list above Support, which follows them directly.
std::vector<PreferencesTab> sidebarTabs();
}  // namespace preferences_tab

// The settings view: a sidebar of panes and the pane selected. Made anew each time the main
// window shows its settings destination, so it starts on General; each pane's model is made when
// the pane is selected and dropped when another is (its view state starts afresh).
class PreferencesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedTab READ selectedTabRaw NOTIFY selectedTabChanged)
    Q_PROPERTY(QVariantList sidebar READ sidebar NOTIFY selectedTabChanged)
    Q_PROPERTY(QObject* pane READ pane NOTIFY selectedTabChanged)
public:
    explicit PreferencesViewModel(const SettingsServices& services, QObject* parent = nullptr);
    ~PreferencesViewModel() override;

    PreferencesTab selectedTab() const { return selectedTab_; }
    QString selectedTabRaw() const { return preferences_tab::rawValue(selectedTab_); }
    // Each entry as {tab, title, symbol, selected}, Support last.
    QVariantList sidebar() const;
    QObject* pane() const { return pane_; }

    Q_INVOKABLE void selectTab(const QString& raw);
    void selectTab(PreferencesTab tab);
    // The settings destination is left or the window closes: the pane ends what it was doing.
    Q_INVOKABLE void close();
    // The speech manager changed engines.
    void activeEngineChanged();
    void taskbarChoiceChanged();

signals:
    void selectedTabChanged();

private:
    QObject* makePane(PreferencesTab tab);
    void closePane();

    SettingsServices services_;
    PreferencesTab selectedTab_ = PreferencesTab::general;
    QPointer<QObject> pane_;
};

}  // namespace murmo
