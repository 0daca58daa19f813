#include "ui/settings/PermissionsTabModel.h"

#include "app/permissions/PermissionManager.h"
#include "ui/settings/SettingsTexts.h"

#include <QVariantMap>

namespace murmo {

namespace {

QString buttonTitle(PermissionState state)
{
    switch (state) {
    case PermissionState::granted:
        return {};
    case PermissionState::notDetermined:
        return settings_texts::grantPermission();
    case PermissionState::denied:
    case PermissionState::restricted:
        break;
    }
    return settings_texts::openPermissionSettings();
}

QString stateTitle(PermissionState state)
{
    switch (state) {
    case PermissionState::granted:
        return settings_texts::permissionGranted();
    case PermissionState::notDetermined:
        return settings_texts::permissionNotGranted();
    case PermissionState::denied:
    case PermissionState::restricted:
        break;
    }
    return settings_texts::permissionDenied();
}

}  // namespace

PermissionsTabModel::PermissionsTabModel(const SettingsServices& services, QObject* parent)
    : QObject(parent), services_(services)
{
    if (PermissionManager* permissions = services_.permissionManager) {
        connect(permissions, &PermissionManager::microphoneStateChanged, this, &PermissionsTabModel::changed);
        connect(permissions, &PermissionManager::speechRecognitionStateChanged, this, &PermissionsTabModel::changed);
        connect(permissions, &PermissionManager::accessibilityStateChanged, this, &PermissionsTabModel::changed);
    }
}

QVariantList PermissionsTabModel::rows() const
{
    const PermissionManager* permissions = services_.permissionManager;
    auto row = [](const QString& key, const QString& title, const QString& description, PermissionState state) {
        return QVariantMap{{QStringLiteral("key"), key},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("granted"), state == PermissionState::granted},
                           {QStringLiteral("stateTitle"), stateTitle(state)},
                           {QStringLiteral("buttonTitle"), buttonTitle(state)}};
    };
    const auto state = [permissions](PermissionState (PermissionManager::*read)() const) {
        return permissions ? (permissions->*read)() : PermissionState::notDetermined;
    };
    return {row(QStringLiteral("microphone"), settings_texts::microphoneTitle(),
                settings_texts::microphoneDescription(), state(&PermissionManager::microphoneState)),
            row(QStringLiteral("speech"), settings_texts::speechRecognitionTitle(),
                settings_texts::speechRecognitionDescription(),
                state(&PermissionManager::speechRecognitionState)),
            row(QStringLiteral("accessibility"), settings_texts::accessibilityTitle(), accessibilityDescription(),
                state(&PermissionManager::accessibilityState))};
}

QString PermissionsTabModel::accessibilityDescription() const
{
    // On Wayland the row says what this session can do: the routes in use and what is missing.
    const PermissionManager* permissions = services_.permissionManager;
    const QString detail = permissions ? permissions->accessibilityDetail() : QString();
    return detail.isEmpty() ? settings_texts::accessibilityDescription() : detail;
}

void PermissionsTabModel::press(const QString& key)
{
    PermissionManager* permissions = services_.permissionManager;
    if (!permissions)
        return;
    if (key == QLatin1String("microphone")) {
        if (permissions->microphoneState() == PermissionState::notDetermined)
            permissions->requestMicrophonePermission();
        else
            permissions->openSystemSettings(QStringLiteral("microphone"));
    } else if (key == QLatin1String("speech")) {
        if (permissions->speechRecognitionState() == PermissionState::notDetermined)
            permissions->requestSpeechRecognitionPermission();
        else
            permissions->openSystemSettings(QStringLiteral("speech"));
    } else if (key == QLatin1String("accessibility")) {
        permissions->requestAccessibilityPermission();
    }
}

}  // namespace murmo
