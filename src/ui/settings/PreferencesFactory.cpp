#include "ui/settings/PreferencesFactory.h"

#include "ui/settings/PreferencesViewModel.h"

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

QUrl PreferencesFactory::viewSource()
{
    return QUrl(QStringLiteral("qrc:/murmo/ui/settings/qml/SettingsView.qml"));
}

void PreferencesFactory::install(QQmlContext& context)
{
    context.setContextProperty(QStringLiteral("settingsFactory"), this);
    context.setContextProperty(QStringLiteral("settingsView"), viewSource());
}

}  // namespace murmo
