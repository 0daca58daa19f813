#include "ui/settings/HotkeySettingsModel.h"

#include "app/hotkeys/HotkeyFormat.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "ui/settings/SettingsTexts.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStringList>

#include <algorithm>

namespace murmo {

namespace {

void say(std::string_view symbol, const QString& message)
{
    diag::line(symbol, "GeneralTab", message);
}

}  // namespace

HotkeySettingsModel::HotkeySettingsModel(SettingsStore& settings, NotificationCenter& notifications,
                                         HotkeySource source, KeyNamer keyName, QObject* parent)
    : QObject(parent), settings_(settings), notifications_(notifications), source_(std::move(source)),
      keyName_(std::move(keyName))
{
    if (!keyName_)
        keyName_ = [](std::uint16_t code) { return keyNameForKeyCode(code); };
    for (const SettingKey& key : {settings_keys::fnKeyEnabled, settings_keys::customHotkeyEnabled,
                                  settings_keys::hotkeyModifiers, settings_keys::hotkeyKey})
        lastSeen_.insert(key.key(), storedValue(key.key()));
    connect(&settings_, &SettingsStore::changed, this, &HotkeySettingsModel::watchSetting);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                cancelHotkeyRecording();
        });
    }
}

HotkeySettingsModel::~HotkeySettingsModel()
{
    if (filterInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool HotkeySettingsModel::fnKeyEnabled() const
{
    return settings_.boolean(settings_keys::fnKeyEnabled);
}

QString HotkeySettingsModel::fnKeyMode() const
{
    return settings_.string(settings_keys::fnKeyMode);
}

bool HotkeySettingsModel::customHotkeyEnabled() const
{
    return settings_.boolean(settings_keys::customHotkeyEnabled);
}

QString HotkeySettingsModel::dictationKeyTitle() const
{
    return settings_texts::dictationKeyRow();
}

QString HotkeySettingsModel::holdModeTitle() const
{
    return settings_texts::dictationKeyHold(source_.dictationKeyName);
}

QString HotkeySettingsModel::toggleModeTitle() const
{
    return source_.desktopShortcut ? settings_texts::dictationShortcutToggle(source_.dictationKeyName)
                                   : settings_texts::dictationKeyToggle(source_.dictationKeyName);
}

QString HotkeySettingsModel::dictationKeyHelp() const
{
    return source_.desktopShortcut ? settings_texts::dictationShortcutHelp(source_.dictationKeyName)
                                   : settings_texts::dictationKeyHelp(source_.dictationKeyName);
}

void HotkeySettingsModel::setSource(HotkeySource source)
{
    source_ = std::move(source);
    emit changed();
}

QString HotkeySettingsModel::hotkeyDisplayString() const
{
    return displayString(settings_.string(settings_keys::hotkeyModifiers), settings_.string(settings_keys::hotkeyKey));
}

QString HotkeySettingsModel::displayString(const QString& modifiers, const QString& key)
{
    QStringList parts;
    for (const QString& part : modifiers.split(QLatin1Char('+'))) {
        if (part == QLatin1String("cmd"))
            parts << settings_texts::keySuper();
        else if (part == QLatin1String("opt") || part == QLatin1String("alt"))
            parts << settings_texts::keyAlt();
        else if (part == QLatin1String("ctrl"))
            parts << settings_texts::keyCtrl();
        else if (part == QLatin1String("shift"))
            parts << settings_texts::keyShift();
        else if (part == QLatin1String("fn"))
            parts << settings_texts::keyFn();
    }
    if (key == QLatin1String("space"))
        parts << settings_texts::keySpace();
    else if (key == QLatin1String("return"))
        parts << settings_texts::keyReturn();
    else if (key.size() == 1)
        parts << QString(key.at(0).toUpper());  // "ß" stays one letter
    else
        parts << key.toUpper();
    return parts.join(QStringLiteral(" + "));
}

QString HotkeySettingsModel::storedValue(const QString& key) const
{
    return settings_.value(key).toString();
}

void HotkeySettingsModel::watchSetting(const QString& key)
{
    const auto seen = lastSeen_.find(key);
    if (seen == lastSeen_.end()) {
        if (key == settings_keys::fnKeyMode.key())
            emit changed();
        return;
    }
    const QString now = storedValue(key);
    if (now == *seen)
        return;
    *seen = now;
    emit changed();
    if (saving_)
        ++deferredPosts_;
    else
        postHotkeyUpdate();
}

void HotkeySettingsModel::toggleFnKey()
{
    settings_.setBool(settings_keys::fnKeyEnabled, !fnKeyEnabled());
}

void HotkeySettingsModel::setFnKeyMode(const QString& mode)
{
    if (mode == QLatin1String("hold") || mode == QLatin1String("double"))
        settings_.setString(settings_keys::fnKeyMode, mode);
}

void HotkeySettingsModel::toggleCustomHotkey()
{
    settings_.setBool(settings_keys::customHotkeyEnabled, !customHotkeyEnabled());
}

void HotkeySettingsModel::toggleHotkeyRecording()
{
    if (isRecordingHotkey_) {
        stopHotkeyRecording();
        postHotkeyUpdate();
    } else {
        startHotkeyRecording();
    }
}

void HotkeySettingsModel::cancelHotkeyRecording()
{
    if (!isRecordingHotkey_)
        return;
    stopHotkeyRecording();
    postHotkeyUpdate();
}

void HotkeySettingsModel::startHotkeyRecording()
{
    if (isRecordingHotkey_)
        return;
    isRecordingHotkey_ = true;
    recorderMessage_ = settings_texts::recordingHint();
    notifications_.post(QString::fromLatin1(notification_names::customHotkeyRecordingDidBegin));
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        filterInstalled_ = true;
    }
    emit changed();
}

void HotkeySettingsModel::stopHotkeyRecording()
{
    if (filterInstalled_) {
        if (auto* app = QCoreApplication::instance())
            app->removeEventFilter(this);
        filterInstalled_ = false;
    }
    isRecordingHotkey_ = false;
    recorderMessage_.clear();
    emit changed();
}

void HotkeySettingsModel::setMessage(const QString& message)
{
    if (message == recorderMessage_)
        return;
    recorderMessage_ = message;
    emit changed();
}

void HotkeySettingsModel::handleRecordingKeyDown(std::uint16_t keyCode, std::uint32_t modifierFlags)
{
    if (!isRecordingHotkey_)
        return;
    say("🔧", QStringLiteral("Key down during hotkey recording"));
    const QSet<QString> modifiers = modifierNamesFromFlags(modifierFlags);
    if (keyCode == escapeKeyCode && modifiers.isEmpty()) {
        cancelHotkeyRecording();
        return;
    }
    if (keyCode == fnKeyCode) {
        say("🔧", QStringLiteral("Fn modifier pressed, waiting for shortcut key"));
        return;
    }
    if (isModifierKey(keyCode))
        return;
    if (modifiers.isEmpty()) {
        say("⚠️", QStringLiteral("Hotkey must include at least one modifier"));
        setMessage(settings_texts::modifierRequired());
        return;
    }
    if (modifiers == QSet<QString>{QStringLiteral("shift")}) {
        // Shift and a key alone would fire whenever a capital letter is typed.
        say("⚠️", QStringLiteral("Hotkey must include a modifier other than Shift"));
        setMessage(settings_texts::shiftOnlyRefused());
        return;
    }
    const QString name = keyName_(keyCode);
    if (name.isEmpty()) {
        say("⚠️", QStringLiteral("Unsupported hotkey keyCode %1").arg(keyCode));
        setMessage(settings_texts::unsupportedKey());
        return;
    }
    saveRecordedHotkey(modifiers, name);
}

void HotkeySettingsModel::saveRecordedHotkey(const QSet<QString>& modifiers, const QString& key)
{
    const QString joined = joinedModifierNames(modifiers);
    saving_ = true;
    deferredPosts_ = 0;
    settings_.setString(settings_keys::hotkeyModifiers, joined);
    settings_.setString(settings_keys::hotkeyKey, key);
    saving_ = false;
    say("✅", QStringLiteral("Recorded hotkey: %1 + %2").arg(joined, key));
    stopHotkeyRecording();
    postHotkeyUpdate(joined, key);
    // The change watchers of the two keys post after the values were handed over.
    for (int i = std::exchange(deferredPosts_, 0); i > 0; --i)
        postHotkeyUpdate();
}

void HotkeySettingsModel::postHotkeyUpdate(const std::optional<QString>& modifiers, const std::optional<QString>& key)
{
    say("🔧", QStringLiteral("Updating hotkey manager with mode: ") + settings_.string(settings_keys::hotkeyMode));
    QVariantMap info;
    if (modifiers)
        info.insert(QString::fromLatin1(notification_keys::hotkeyModifiers), *modifiers);
    if (key)
        info.insert(QString::fromLatin1(notification_keys::hotkeyKey), *key);
    notifications_.post(QString::fromLatin1(notification_names::updateHotkey), info);
}

bool HotkeySettingsModel::eventFilter(QObject* watched, QEvent* event)
{
    if (!isRecordingHotkey_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken here so no shortcut of the window fires; the key press follows.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            // X11 and Wayland both report the Linux input code plus 8.
            const std::uint16_t code =
                key->nativeScanCode() >= 8 ? static_cast<std::uint16_t>(key->nativeScanCode() - 8)
                : key->key() == Qt::Key_Escape ? escapeKeyCode
                                               : 0;
            handleRecordingKeyDown(code, modifierFlagsFromQt(key->modifiers()));
        }
        return true;
    }
    case QEvent::KeyRelease:
        return true;
    case QEvent::WindowDeactivate:
        if (watched && watched->isWindowType())
            cancelHotkeyRecording();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace murmo
