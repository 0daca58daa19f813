#pragma once

#include "core/AudioBuffer.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace murmo::test {

inline std::vector<float> sine(double rate, std::size_t frames, double hz = 440.0, float amplitude = 0.5f,
                               std::size_t offset = 0)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i + offset) / rate));
    return samples;
}

inline double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Splits float mono samples into capture-sized buffers.
inline std::vector<AudioBuffer> chunks(const std::vector<float>& samples, double rate, std::size_t frames)
{
    std::vector<AudioBuffer> out;
    for (std::size_t i = 0; i < samples.size(); i += frames) {
        const std::size_t n = std::min(frames, samples.size() - i);
        out.push_back(AudioBuffer::fromFloat(AudioFormat::floatMono(rate),
                                             std::vector<float>(samples.begin() + long(i), samples.begin() + long(i + n))));
    }
    return out;
}

struct WavAudio {
    double sampleRate = 0;
    std::vector<float> samples;  // mono
};

// Reads a 16-bit PCM mono or stereo RIFF file (what espeak-ng writes), mixed to mono.
inline std::optional<WavAudio> readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    int channels = 0, bits = 0;
    WavAudio wav;
    qsizetype pos = 12;
    while (pos + 8 <= data.size()) {
        const QByteArray id = data.mid(pos, 4);
        quint32 size = qFromLittleEndian<quint32>(data.constData() + pos + 4);
        const char* body = data.constData() + pos + 8;
        // espeak-ng writes to a pipe-friendly header whose data size may be 0 or too large.
        if (id == "data" && (size == 0 || pos + 8 + qsizetype(size) > data.size()))
            size = quint32(data.size() - pos - 8);
        if (id == "fmt ") {
            channels = qFromLittleEndian<quint16>(body + 2);
            wav.sampleRate = qFromLittleEndian<quint32>(body + 4);
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            if (bits != 16 || channels < 1)
                return std::nullopt;
            const std::size_t frames = size / (2u * unsigned(channels));
            wav.samples.resize(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += float(qFromLittleEndian<qint16>(body + 2 * (f * channels + c))) / 32768.0f;
                wav.samples[f] = sum / float(channels);
            }
            return wav;
        }
        pos += 8 + qsizetype(size) + (size & 1);
    }
    return std::nullopt;
}

// Speech synthesised by espeak-ng (22,050 Hz), or nothing when espeak-ng is not installed.
inline std::optional<WavAudio> espeakSpeech(const QString& folder, const QString& text)
{
    const QString espeak = QStandardPaths::findExecutable("espeak-ng");
    if (espeak.isEmpty())
        return std::nullopt;
    const QString path = folder + "/speech.wav";
    if (QProcess::execute(espeak, {"-w", path, text}) != 0)
        return std::nullopt;
    return readWav(path);
}

}  // namespace murmo::test
