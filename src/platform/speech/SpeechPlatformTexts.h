#pragma once

#include <QCoreApplication>
#include <QString>

// What the built-in recognizer tells the user when it cannot recognise.
namespace murmo::speech_platform_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("BuiltInSpeech", text);
}

inline QString noModelInstalled()
{
    return tr("No speech model for built-in recognition is installed. Install the package "
              "\"pocketsphinx-en-us\" and try again.");
}
inline QString switchedOff() { return tr("Built-in speech recognition is switched off."); }
inline QString cancelled() { return tr("Recognition was cancelled."); }
inline QString analyzerNotPrepared() { return tr("The analyzer was not prepared."); }
inline QString modelCannotLoad(const QString& locale, const QString& folder)
{
    return tr("The built-in speech model for %1 could not be loaded from %2. Reinstall the "
              "pocketsphinx model package.")
        .arg(locale, folder);
}
inline QString rateCannotConvert(int sampleRate)
{
    return tr("Audio at %1 Hz could not be converted for recognition.").arg(sampleRate);
}
inline QString conversionFailed(const QString& why) { return tr("Audio conversion for recognition failed: %1").arg(why); }

}  // namespace murmo::speech_platform_texts
