#include "ui/settings/PreferencesFactory.h"

#include "ui/settings/PreferencesViewModel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

namespace murmo {

PreferencesFactory::PreferencesFactory(SettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
}

QObject* PreferencesFactory::makePreferencesView()
{
    auto* view = new PreferencesViewModel(services_);
    QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
    views_.removeAll(nullptr);
    views_.append(view);
    return view;
}

void PreferencesFactory::activeEngineChanged()
{
    for (const auto& view : std::as_const(views_)) {
        if (auto* preferences = qobject_cast<PreferencesViewModel*>(view.data()))
            preferences->activeEngineChanged();
    }
}

void PreferencesFactory::taskbarChoiceChanged()
{
    for (const auto& view : std::as_const(views_)) {
        if (auto* preferences = qobject_cast<PreferencesViewModel*>(view.data()))
            preferences->taskbarChoiceChanged();
    }
}

QUrl PreferencesFactory::viewSource()
{
    return QUrl(QStringLiteral("qrc:/murmo/ui/settings/qml/SettingsView.qml"));
}

void PreferencesFactory::install(QQmlContext& context)
{
    context.setContextProperty(QStringLiteral("settingsFactory"), this);
    context.setContextProperty(QStringLiteral("settingsView"), viewSource());
    QQmlEngine* engine = context.engine();
    if (!engine || !preloads_.isEmpty())
        return;
    const QString base = QStringLiteral("qrc:/murmo/ui/settings/qml/");
    for (const char* file : {"SettingsView.qml", "GeneralPane.qml", "EnginePane.qml", "PermissionsPane.qml",
                             "AdvancedPane.qml", "SupportPane.qml"}) {
        // Compiled types stay in the engine's cache; the component itself is only kept alive.
        preloads_.append(new QQmlComponent(engine, QUrl(base + QString::fromLatin1(file)),
                                           QQmlComponent::Asynchronous, this));
    }
}

bool PreferencesFactory::isPreloaded() const
{
    for (const auto& component : preloads_) {
        if (component && (component->isLoading() || component->isNull()))
            return false;
    }
    return true;
}

}  // namespace murmo
