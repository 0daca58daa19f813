#include "app/cues/SoundCueManager.h"

#include "core/SettingsStore.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>

namespace murmo {

SoundCueManager::SoundCueManager(SoundLocator locate, QObject* parent) : QObject(parent), locate_(std::move(locate)) {}

SoundCueManager::~SoundCueManager() = default;

const std::vector<SoundCueManager::SoundOption>& SoundCueManager::availableSounds()
{
    static const std::vector<SoundOption> sounds = [] {
        std::vector<SoundOption> list;
        for (const char* name : {"Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero", "Morse", "Ping", "Pop", "Purr",
                                 "Sosumi", "Submarine", "Tink"})
            list.push_back({QString::fromLatin1(name), QString::fromLatin1(name)});
        return list;
    }();
    return sounds;
}

bool SoundCueManager::isCatalogueName(const QString& name)
{
    for (const SoundOption& option : availableSounds()) {
        if (option.name == name)
            return true;
    }
    return false;
}

QUrl SoundCueManager::bundledSound(const QString& name)
{
    const QString path = QStringLiteral(":/murmo/cues/%1.wav").arg(name);
    if (!QFile::exists(path))
        return {};
    return QUrl(QStringLiteral("qrc") + path);
}

void SoundCueManager::registerDefaults(SettingsStore& settings)
{
    QVariantMap defaults;
    for (const SettingKey& key : {settings_keys::soundCuesEnabled, settings_keys::startSoundCue, settings_keys::stopSoundCue})
        defaults.insert(key.key(), key.defaultValue());
    settings.registerDefaults(defaults);
}

bool SoundCueManager::soundCuesEnabled(const SettingsStore& settings)
{
    // Only a stored Boolean counts; anything else in the file reads as on.
    const QVariant value = settings.value(settings_keys::soundCuesEnabled);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return true;
}

QSoundEffect* SoundCueManager::cachedSound(const QString& name)
{
    if (QSoundEffect* sound = cachedSounds_.value(name)) {
        if (sound->status() != QSoundEffect::Error)
            return sound;
        cachedSounds_.remove(name);
        sound->deleteLater();
    }
    const QUrl source = locate_ ? locate_(name) : QUrl();
    if (source.isEmpty())
        return nullptr;
    auto* sound = new QSoundEffect(this);
    sound->setSource(source);
    if (sound->status() == QSoundEffect::Error) {
        delete sound;
        return nullptr;
    }
    cachedSounds_.insert(name, sound);
    return sound;
}

void SoundCueManager::play(const QString& name, float volume)
{
    if (!isCatalogueName(name))
        return;
    QSoundEffect* sound = cachedSound(name);
    if (!sound)
        return;
    sound->stop();
    sound->setVolume(volume);
    // Follow the desktop's current output, so a cue sounds where the user now listens; with no
    // output at all there is nothing to play on.
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull())
        return;
    if (sound->audioDevice() != output)
        sound->setAudioDevice(output);
    sound->play();
}

}  // namespace murmo
