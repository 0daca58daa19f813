#include "core/SettingsKeys.h"

#include "core/SettingsStore.h"

#include <QVariantMap>

namespace murmo::settings_keys {

void registerDefaults(SettingsStore& store)
{
    QVariantMap defaults;
    for (const SettingKey& key : allKeys) {
        if (key.hasDefault)
            defaults.insert(key.key(), key.defaultValue());
    }
    store.registerDefaults(defaults);
}

const SettingKey* find(QStringView name)
{
    for (const SettingKey& key : allKeys) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

}  // namespace murmo::settings_keys
