#include "ui/settings/PreferencesViewModel.h"

#include "ui/settings/AdvancedTabModel.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/PermissionsTabModel.h"
#include "ui/settings/SettingsTexts.h"
#include "ui/settings/SupportTabModel.h"

#include <QMetaObject>
#include <QVariantMap>

namespace murmo {

namespace preferences_tab {

QString rawValue(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::general:
        return QStringLiteral("general");
    case PreferencesTab::engine:
        return QStringLiteral("engine");
    case PreferencesTab::permissions:
        return QStringLiteral("permissions");
    case PreferencesTab::advanced:
        return QStringLiteral("advanced");
    case PreferencesTab::support:
        return QStringLiteral("support");
    }
    return {};
}

std::optional<PreferencesTab> fromRawValue(const QString& raw)
{
    for (PreferencesTab tab : {PreferencesTab::general, PreferencesTab::engine, PreferencesTab::permissions,
                               PreferencesTab::advanced, PreferencesTab::support}) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString sidebarTitle(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::general:
        return settings_texts::generalTab();
    case PreferencesTab::engine:
        return settings_texts::modelsTab();
    case PreferencesTab::permissions:
        return settings_texts::permissionsTab();
    case PreferencesTab::advanced:
        return settings_texts::advancedTab();
    case PreferencesTab::support:
        return settings_texts::supportTab();
    }
    return {};
}

QString symbol(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::general:
        return QStringLiteral("gearshape");
    case PreferencesTab::engine:
        return QStringLiteral("cpu");
    case PreferencesTab::permissions:
        return QStringLiteral("lock.shield");
    case PreferencesTab::advanced:
        return QStringLiteral("slider.horizontal.3");
    case PreferencesTab::support:
        return QStringLiteral("questionmark.circle");
    }
    return {};
}

std::vector<PreferencesTab> sidebarTabs()
{
    return {PreferencesTab::general, PreferencesTab::engine, PreferencesTab::permissions, PreferencesTab::advanced};
}

}  // namespace preferences_tab

PreferencesViewModel::PreferencesViewModel(const SettingsServices& services, QObject* parent)
    : QObject(parent), services_(services)
{
    pane_ = makePane(selectedTab_);
}

PreferencesViewModel::~PreferencesViewModel()
{
    closePane();
}

QVariantList PreferencesViewModel::sidebar() const
{
    QVariantList out;
    auto tabs = preferences_tab::sidebarTabs();
    tabs.push_back(PreferencesTab::support);
    for (PreferencesTab tab : tabs) {
        out.append(QVariantMap{{QStringLiteral("tab"), preferences_tab::rawValue(tab)},
                               {QStringLiteral("title"), preferences_tab::sidebarTitle(tab)},
                               {QStringLiteral("symbol"), preferences_tab::symbol(tab)},
                               {QStringLiteral("selected"), tab == selectedTab_}});
    }
    return out;
}

void PreferencesViewModel::selectTab(const QString& raw)
{
    if (const auto tab = preferences_tab::fromRawValue(raw))
        selectTab(*tab);
}

void PreferencesViewModel::selectTab(PreferencesTab tab)
{
    if (tab == selectedTab_ && pane_)
        return;
    closePane();
    selectedTab_ = tab;
    pane_ = makePane(tab);
    emit selectedTabChanged();
}

void PreferencesViewModel::close()
{
    // The view is going: its pane stops watching the settings now, not when the view model is
    // collected, so a later visit's pane is the only one that acts on a change.
    closePane();
}

void PreferencesViewModel::closePane()
{
    if (!pane_)
        return;
    QMetaObject::invokeMethod(pane_, "close", Qt::DirectConnection);
    QObject* pane = pane_;
    pane_ = nullptr;
    // The QML drawing it lets go of it first.
    pane->deleteLater();
}

void PreferencesViewModel::activeEngineChanged()
{
    if (auto* advanced = qobject_cast<AdvancedTabModel*>(pane_.data()))
        advanced->activeEngineChanged();
    if (auto* engine = qobject_cast<EngineTabModel*>(pane_.data()))
        emit engine->changed();
}

void PreferencesViewModel::taskbarChoiceChanged()
{
    if (auto* general = qobject_cast<GeneralTabModel*>(pane_.data()))
        general->taskbarChoiceChanged();
}

QObject* PreferencesViewModel::makePane(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::general:
        return new GeneralTabModel(services_, this);
    case PreferencesTab::engine:
        return new EngineTabModel(services_, {}, this);
    case PreferencesTab::permissions:
        return new PermissionsTabModel(services_, this);
    case PreferencesTab::advanced:
        return new AdvancedTabModel(services_, this);
    case PreferencesTab::support:
        return new SupportTabModel(services_.openUrl, this);
    }
    return nullptr;
}

}  // namespace murmo
