#pragma once

#include <QCoreApplication>
#include <QString>

// What the user reads when capture cannot go on; the owner of the audio manager shows them in the
// menu. Every sentence is wrapped for translation where it is written.
namespace murmo::capture_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Capture", text);
}

// The name used for a microphone whose own name is not known.
inline QString selectedMicrophone()
{
    return tr("the selected microphone");
}
inline QString builtInMicrophone()
{
    return tr("Built-in microphone");
}
inline QString noMicrophone()
{
    return tr("No microphone is available. Connect a microphone or choose another input.");
}
inline QString selectedNoLongerAvailable()
{
    return tr("The selected microphone is no longer available. Choose another microphone.");
}
inline QString switchedBackToAuto()
{
    return tr("The selected microphone is no longer available. Murmo switched back to Auto.");
}
inline QString couldNotOpen(const QString& name)
{
    return tr("Murmo couldn't open %1. Choose another microphone.").arg(name);
}
inline QString couldNotCapture(const QString& name)
{
    return tr("Murmo couldn't capture audio from %1. Choose another microphone.").arg(name);
}
inline QString couldNotStart(const QString& name)
{
    return tr("Murmo couldn't start %1. Choose another microphone.").arg(name);
}
inline QString stoppedSwitchedToAuto(const QString& failed, const QString& fallback)
{
    return tr("%1 stopped responding. Murmo switched to Auto using %2.").arg(failed, fallback);
}
inline QString stoppedSwitchedTo(const QString& failed, const QString& fallback)
{
    return tr("%1 stopped responding. Murmo switched to %2.").arg(failed, fallback);
}
inline QString stoppedNoFallback(const QString& failed)
{
    return tr("%1 stopped responding and no fallback microphone is available.").arg(failed);
}
inline QString stillWaitingFor(const QString& name)
{
    return tr("Murmo is still waiting for %1 to send audio. Speak once this message is gone.").arg(name);
}
inline QString sentNoAudio(const QString& name)
{
    return tr("%1 sent no audio. Check that it is switched on, or choose another microphone.").arg(name);
}
inline QString lidClosedChooseAnother(const QString& name)
{
    return tr("%1 can't be used with the lid closed. Choose another microphone.").arg(name);
}
inline QString lidClosedNoFallback(const QString& name)
{
    return tr("%1 can't be used with the lid closed and no fallback microphone is available.").arg(name);
}
inline QString lidClosedSwitchTo(const QString& name, const QString& fallback)
{
    return tr("%1 can't be used with the lid closed. Switch to %2 or Auto.").arg(name, fallback);
}
inline QString soundServerUnavailable()
{
    return tr("Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running.");
}

// Screen context: the screenshot and the text recognized in it.
inline QString noDisplays() { return tr("No displays available for capture."); }
inline QString screenFormatUnreadable() { return tr("The screen's colour format cannot be read."); }
inline QString screenNotCaptured() { return tr("The screen could not be captured."); }
inline QString noRecognitionData() { return tr("No text recognition data is installed (tesseract-ocr-eng)."); }
inline QString screenshotEmpty() { return tr("The screenshot is empty."); }
inline QString recognitionFailed() { return tr("Text recognition failed."); }

}  // namespace murmo::capture_texts
