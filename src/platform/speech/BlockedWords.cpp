#include "platform/speech/BlockedWords.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "platform/speech/BlockedWordList.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace murmo::speechplatform {

namespace {

QStringView headword(QStringView word)
{
    if (word.endsWith(QLatin1Char(')'))) {
        const qsizetype open = word.lastIndexOf(QLatin1Char('('));
        if (open > 0)
            return word.first(open);
    }
    return word;
}

}  // namespace

const QSet<QString>& blockedWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const QString& line : QString::fromUtf8(generated::blockedWordsText).split(QLatin1Char('\n'))) {
            const QString word = line.trimmed();
            if (!word.isEmpty() && !word.startsWith(QLatin1Char('#')))
                set.insert(word.toLower());
        }
        return set;
    }();
    return words;
}

bool isBlockedWord(QStringView word)
{
    return blockedWords().contains(headword(word).toString().toLower());
}

QString dictionaryWithoutBlockedWords(const QString& dictionary, const QString& folder, QString* error)
{
    const QFileInfo source(dictionary);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QFile::encodeName(source.absoluteFilePath()));
    hash.addData(QByteArray::number(source.size()));
    hash.addData(QByteArray::number(source.lastModified().toMSecsSinceEpoch()));
    hash.addData(QByteArrayView(generated::blockedWordsText));
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".dict");
    if (QFileInfo(path).isFile())
        return path;

    QFile in(dictionary);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return {};
    }
    QByteArray kept;
    kept.reserve(in.size());
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        qsizetype end = 0;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n')
            ++end;
        const QByteArray word = line.left(end);
        if (!isBlockedWord(QString::fromUtf8(word)))
            kept += line;
    }
    if (!paths::makePrivateFolder(folder)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(folder);
        return {};
    }
    return atomic_file::write(path, kept, error) ? path : QString();
}

}  // namespace murmo::speechplatform
