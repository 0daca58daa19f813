#pragma once

#include "whisper/WhisperError.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The sentences of the Whisper runtime's errors. The runtime (no Qt) returns a code and its
// details; the Whisper engine, the model store and the runtime's own command-line tools word
// them here, so each sentence exists once.
namespace murmo::whisper_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Whisper", text);
}

namespace detail {

using whisper::WhisperError;
using whisper::WhisperErrorCode;

inline QString number(const std::vector<std::int64_t>& values, std::size_t index)
{
    return index < values.size() ? QString::number(values[index]) : QStringLiteral("?");
}

// A ggml tensor type the runtime does not run, by the name whisper.cpp gives it.
inline QString ggmlType(const std::vector<std::int64_t>& values)
{
    switch (values.empty() ? -1 : values.front()) {
    case 2: return QStringLiteral("q4_0");
    case 3: return QStringLiteral("q4_1");
    case 6: return QStringLiteral("q5_0");
    case 7: return QStringLiteral("q5_1");
    case 8: return QStringLiteral("q8_0");
    default: return tr("type %1").arg(number(values, 0));
    }
}

inline QString shape(const std::vector<std::int64_t>& dimensions)
{
    QStringList parts;
    for (std::int64_t d : dimensions)
        parts << QString::number(d);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

inline QString modelFile(const WhisperError& e, const QString& reason)
{
    return tr("The Whisper model file %1 cannot be used: %2.").arg(QString::fromStdString(e.path), reason);
}

inline QString audioFile(const WhisperError& e, const QString& reason)
{
    return tr("The audio file %1 cannot be read: %2.").arg(QString::fromStdString(e.path), reason);
}

}  // namespace detail

// The sentence for an error of the Whisper runtime ("The Whisper model file … cannot be used:
// the file ends inside its header."). Empty for no error. Every code is worded here: the
// compiler names a code added without its sentence.
inline QString runtimeError(const whisper::WhisperError& e)
{
    using whisper::WhisperErrorCode;
    using detail::number;
    const QString path = QString::fromStdString(e.path);
    const QString name = QString::fromStdString(e.name);
    switch (e.code) {
    case WhisperErrorCode::none: return {};

    case WhisperErrorCode::modelFileUnopenable:
        return detail::modelFile(e, tr("it cannot be opened as a regular file"));
    case WhisperErrorCode::modelFileUnreadable:
        return detail::modelFile(e, tr("it could not be read in full"));
    case WhisperErrorCode::modelFileWrongMagic:
        return detail::modelFile(e, tr("it is not a Whisper model Murmo can read (a whisper.cpp ggml file)"));
    case WhisperErrorCode::headerTruncated: return detail::modelFile(e, tr("the file ends inside its header"));
    case WhisperErrorCode::headerValueOutOfRange:
        return detail::modelFile(e, tr("the header value %1 = %2 is out of range").arg(name, number(e.values, 0)));
    case WhisperErrorCode::stateNotDivisibleByHeads:
        return detail::modelFile(e, tr("the model state size is not divisible by its number of attention heads"));
    case WhisperErrorCode::quantisedModel:
        return detail::modelFile(
            e, tr("it is a quantised model (%1), which this runtime does not run; use an f16 or f32 model")
                   .arg(detail::ggmlType(e.values)));
    case WhisperErrorCode::filtersTruncated: return detail::modelFile(e, tr("the file ends inside the mel filters"));
    case WhisperErrorCode::filterShape:
        return detail::modelFile(e, tr("the mel filters are %1 x %2 instead of %3 x %4")
                                        .arg(number(e.values, 0), number(e.values, 1), number(e.expected, 0),
                                             number(e.expected, 1)));
    case WhisperErrorCode::vocabularyMissing: return detail::modelFile(e, tr("the file ends before the vocabulary"));
    case WhisperErrorCode::vocabularyTooLarge:
        return detail::modelFile(e, tr("the vocabulary holds %1 tokens, more than the %2 of the model")
                                        .arg(number(e.values, 0), number(e.expected, 0)));
    case WhisperErrorCode::vocabularyTruncated: return detail::modelFile(e, tr("the file ends inside the vocabulary"));
    case WhisperErrorCode::vocabularyEntryTooLong:
        return detail::modelFile(e, tr("a vocabulary entry is %1 bytes long").arg(number(e.values, 0)));
    case WhisperErrorCode::tensorHeaderTruncated:
        return detail::modelFile(e, tr("the file ends inside a tensor header"));
    case WhisperErrorCode::tensorDimensionCount:
        return detail::modelFile(e, tr("a tensor has %1 dimensions").arg(number(e.values, 0)));
    case WhisperErrorCode::tensorNameLength:
        return detail::modelFile(e, tr("a tensor name has an invalid length (%1)").arg(number(e.values, 0)));
    case WhisperErrorCode::tensorDimensionOutOfRange:
        return detail::modelFile(e, tr("a tensor dimension is out of range (%1)").arg(number(e.values, 0)));
    case WhisperErrorCode::tensorTooLarge: return detail::modelFile(e, tr("a tensor is absurdly large"));
    case WhisperErrorCode::tensorNameTruncated: return detail::modelFile(e, tr("the file ends inside a tensor name"));
    case WhisperErrorCode::tensorNameBytes: return detail::modelFile(e, tr("a tensor name holds unexpected bytes"));
    case WhisperErrorCode::tensorQuantised:
        return detail::modelFile(
            e, tr("the tensor '%1' has %2, which this runtime does not run; use an f16 or f32 model")
                   .arg(name, detail::ggmlType(e.values)));
    case WhisperErrorCode::tensorUnknown: return detail::modelFile(e, tr("it holds an unknown tensor '%1'").arg(name));
    case WhisperErrorCode::tensorRepeated: return detail::modelFile(e, tr("the tensor '%1' appears twice").arg(name));
    case WhisperErrorCode::tensorShape:
        return detail::modelFile(e, tr("the tensor '%1' has the shape %2 instead of %3")
                                        .arg(name, detail::shape(e.values), detail::shape(e.expected)));
    case WhisperErrorCode::tensorTruncated:
        return detail::modelFile(e, tr("the file is truncated (it ends inside the tensor '%1')").arg(name));
    case WhisperErrorCode::tensorMissing:
        return detail::modelFile(e, tr("the tensor '%1' is missing (is the file truncated?)").arg(name));
    case WhisperErrorCode::notEnoughMemory: return detail::modelFile(e, tr("there is not enough memory to load it"));

    case WhisperErrorCode::modelFolderMissing: return tr("The Whisper model folder %1 does not exist.").arg(path);
    case WhisperErrorCode::modelFolderWithoutModel:
        return tr("The Whisper model folder %1 holds no ggml model file (ggml-*.bin).").arg(path);
    case WhisperErrorCode::downloadRequested:
        return tr("This Whisper runtime does not download models; download the model first.");

    case WhisperErrorCode::languageUnknown:
        return tr("This Whisper model does not know the language code \"%1\".").arg(name);
    case WhisperErrorCode::languageNotEnglish:
        return tr("This English-only Whisper model cannot transcribe \"%1\".").arg(name);
    case WhisperErrorCode::cancelled: return tr("The transcription was cancelled.");
    case WhisperErrorCode::decoderFailed: return tr("The Whisper decoder failed.");

    case WhisperErrorCode::audioFileUnopenable: return tr("Cannot open the audio file %1.").arg(path);
    case WhisperErrorCode::audioNotWave: return detail::audioFile(e, tr("it is not a WAVE file"));
    case WhisperErrorCode::audioChunkPastEnd: return detail::audioFile(e, tr("a chunk runs past the end of the file"));
    case WhisperErrorCode::audioFormatTooShort: return detail::audioFile(e, tr("its format chunk is too short"));
    case WhisperErrorCode::audioNoChannels: return detail::audioFile(e, tr("its format chunk declares no channels"));
    case WhisperErrorCode::audioDataBeforeFormat: return detail::audioFile(e, tr("its data comes before its format"));
    case WhisperErrorCode::audioSampleFormat:
        return detail::audioFile(e, tr("only 16-bit PCM and 32-bit float samples are supported"));
    case WhisperErrorCode::audioNoData: return detail::audioFile(e, tr("it has no data chunk"));

    case WhisperErrorCode::fileUnwritable: return tr("Cannot write %1.").arg(path);
    }
    return {};
}

// The same sentence for programs that print it (the runtime's command-line tools).
inline std::string runtimeErrorText(const whisper::WhisperError& e)
{
    return runtimeError(e).toStdString();
}

}  // namespace murmo::whisper_texts
