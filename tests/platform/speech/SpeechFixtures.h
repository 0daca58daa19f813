#pragma once

// Speech made at test time with espeak-ng and converted with sox (-D: no dither, so the files
// are the same on every run). Tests skip when the tools or the recognizer's model are missing.

#include "platform/speech/PocketsphinxModel.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace murmo::testing {

inline bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class SpeechFiles {
public:
    // Why speech cannot be made here, or empty.
    static QString missingTool()
    {
        for (const char* tool : {"espeak-ng", "sox"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        if (speechplatform::discoverModels(speechplatform::defaultModelRoots()).empty())
            return QStringLiteral("no pocketsphinx model is installed");
        return {};
    }

    // espeak-ng's own output (22,050 Hz mono 16-bit).
    QString speak(const QString& name, const QString& text)
    {
        const QString path = dir_.filePath(name + QStringLiteral(".wav"));
        if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text}))
            return {};
        return path;
    }

    // `source` at another rate and channel count, 16-bit unless float is asked for.
    QString convert(const QString& source, const QString& name, int rate, int channels, bool asFloat = false,
                    const QStringList& effects = {})
    {
        const QString path = dir_.filePath(name + QStringLiteral(".wav"));
        QStringList arguments{QStringLiteral("-D"), source, QStringLiteral("-r"), QString::number(rate),
                              QStringLiteral("-c"), QString::number(channels)};
        if (asFloat)
            arguments << QStringLiteral("-e") << QStringLiteral("floating-point") << QStringLiteral("-b")
                      << QStringLiteral("32");
        else
            arguments << QStringLiteral("-b") << QStringLiteral("16");
        arguments << path << effects;
        if (!run(QStringLiteral("sox"), arguments))
            return {};
        return path;
    }

    // Two files joined with `pause` seconds of silence between them.
    QString joinWithPause(const QString& first, const QString& second, const QString& name, double pause)
    {
        const QString padded = convert(first, name + QStringLiteral("-a"), 22050, 1, false,
                                       {QStringLiteral("pad"), QStringLiteral("0"), QString::number(pause)});
        const QString path = dir_.filePath(name + QStringLiteral(".wav"));
        if (padded.isEmpty() || !run(QStringLiteral("sox"), {QStringLiteral("-D"), padded, second, path}))
            return {};
        return path;
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace murmo::testing
