#pragma once

#include "core/SettingsKeys.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QSoundEffect;

namespace murmo {

class SettingsStore;

// Plays the short sounds that mark the start and the end of listening, and owns the catalogue
// of the fourteen cue names a user can pick. The sounds are Murmo's own, shipped inside the
// application. Main thread only. Without a sound output device nothing plays and nothing fails.
class SoundCueManager final : public QObject {
    Q_OBJECT
public:
    struct SoundOption {
        QString name;
        QString label;
    };

    // Where the sound of a catalogue name is (an empty URL when there is none).
    using SoundLocator = std::function<QUrl(const QString& name)>;

    explicit SoundCueManager(SoundLocator locate = bundledSound, QObject* parent = nullptr);
    ~SoundCueManager() override;

    // The fourteen cue names in the order the settings offer them; each label is its name.
    static const std::vector<SoundOption>& availableSounds();
    static bool isCatalogueName(const QString& name);
    // The shipped sound of a catalogue name ("qrc:/murmo/cues/<name>.wav").
    static QUrl bundledSound(const QString& name);

    static QString soundCuesEnabledKey() { return settings_keys::soundCuesEnabled.key(); }
    static QString startSoundCueKey() { return settings_keys::startSoundCue.key(); }
    static QString stopSoundCueKey() { return settings_keys::stopSoundCue.key(); }
    // Registers the defaults of the three keys (true, "Tink", "Pop"; not written to disk).
    static void registerDefaults(SettingsStore& settings);
    // The stored value when it is a Boolean; true when absent or of another type.
    static bool soundCuesEnabled(const SettingsStore& settings);

    // Plays the named cue from its start at the volume (0 to 1); a cue still sounding is cut
    // off and restarted. A name outside the catalogue does nothing, silently.
    void play(const QString& name, float volume);

    // The loaded sound of a catalogue name, loading it now when needed; null when it cannot
    // be loaded (then it is looked up again next time).
    QSoundEffect* cachedSound(const QString& name);

private:
    SoundLocator locate_;
    QHash<QString, QSoundEffect*> cachedSounds_;
};

}  // namespace murmo
