#pragma once

#include "ui/settings/SettingsServices.h"

#include <QObject>
#include <QVariantList>

namespace murmo {

// The Permissions pane: microphone, speech recognition and accessibility as the permission
// manager last read them, each with the button that asks or opens the desktop's settings.
class PermissionsTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    explicit PermissionsTabModel(const SettingsServices& services, QObject* parent = nullptr);

    // Each row as {key, title, description, granted, buttonTitle} ("" when no button shows).
    QVariantList rows() const;
    // The row's button: "microphone", "speech" or "accessibility".
    Q_INVOKABLE void press(const QString& key);

    // The pane leaves the screen; nothing runs on.
    Q_INVOKABLE void close() {}

signals:
    void changed();

private:
    QString accessibilityDescription() const;

    SettingsServices services_;
};

}  // namespace murmo
