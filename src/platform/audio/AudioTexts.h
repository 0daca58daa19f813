#pragma once

#include <QCoreApplication>
#include <QString>

// Why audio capture cannot be used, as the user reads it.
namespace murmo::audio_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Audio", text);
}

inline QString turnedOff() { return tr("Audio capture is turned off for this session."); }
inline QString soundServerUnreachable()
{
    return tr("Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running.");
}

}  // namespace murmo::audio_texts
