#include "ui/settings/SupportTabModel.h"

#include "murmo/Version.h"
#include "ui/settings/SettingsTexts.h"

#include <QDesktopServices>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVariantMap>

namespace murmo {

using namespace settings_texts;

SupportTabModel::SupportTabModel(UrlOpener openUrl, QObject* parent) : QObject(parent), openUrl_(std::move(openUrl))
{
    if (!openUrl_)
        openUrl_ = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
}

std::vector<FAQItem> SupportTabModel::faqItems()
{
    const QString email = QString::fromLatin1(kSupportEmail);
    const QString reach = supportReach(email);
    const QString clickHere = supportClickHere();
    return {
        {tr("What is Murmo?"),
         tr("Murmo is a private Linux dictation app that lets you speak naturally and have your words land in "
            "emails, notes, messages, drafts, and documents instead of typing them."),
         std::nullopt},
        {tr("Who is Murmo for?"),
         tr("Murmo is for anyone who wants to write faster by speaking: writers, founders, students, consultants, "
            "researchers, and Linux users who spend too much of the day turning thoughts into text."),
         std::nullopt},
        {tr("Where is Murmo available?"),
         tr("Murmo is available at %1 as a package for Debian and compatible Linux distributions.")
             .arg(QString::fromLatin1(kWebsite)),
         std::nullopt},
        {tr("What are the system requirements?"),
         tr("Murmo runs on 64-bit Linux desktops with X11 or Wayland and PulseAudio or PipeWire. The larger "
            "Whisper models need several gigabytes of memory; each model lists its size before you download it."),
         std::nullopt},
        {tr("How does Murmo handle my data?"),
         tr("Speech is transcribed locally on your computer. Murmo is completely private and has no tracking, no "
            "analytics, and data never leaves your device."),
         std::nullopt},
        {tr("What does Murmo use for text cleanup?"),
         tr("If a local language model server (llama.cpp or Ollama) runs on this computer, Murmo uses it for text "
            "cleanup and titles. Otherwise Murmo tidies the text with its own built-in rules. Nothing is sent "
            "elsewhere."),
         std::nullopt},
        {tr("Does Murmo work without an internet connection?"),
         tr("Core dictation runs locally on your computer. Downloading Whisper models, checking for updates and "
            "getting support need an internet connection."),
         std::nullopt},
        {tr("Does Murmo work on both X11 and Wayland?"),
         tr("Yes. On X11 Murmo can type into almost any application. On Wayland it inserts text through the "
            "accessibility bus and, where it cannot, leaves the text on the clipboard for you to paste; global "
            "hotkeys there need read access to the keyboard devices (the input group)."),
         std::nullopt},
        {tr("Why does Murmo need Accessibility permission?"),
         tr("Accessibility lets Murmo insert dictated text into the app where you're writing. If it is off, Murmo "
            "can alternatively copy transcription to your clipboard for you to paste."),
         std::nullopt},
        {tr("Are future updates included?"),
         tr("Yes. Updates arrive through your distribution's package manager like any other package."),
         std::nullopt},
        {tr("Where are notes stored?"),
         tr("Notes are only stored locally. You can delete them or also change how long they are stored anytime."),
         std::nullopt},
        {tr("Which languages does Murmo support?"),
         tr("Whisper models recognise 99 languages. The built-in recognizer supports the languages whose speech "
            "packages are installed; available languages vary by engine and model."),
         std::nullopt},
        {tr("Do I have to copy and paste transcripts?"),
         tr("No. Once Accessibility is enabled, Murmo inserts text automatically into most text fields. When "
            "automatic insertion is unavailable, the text is left on the clipboard to paste with Ctrl+V."),
         std::nullopt},
        {tr("How can I request a feature or send feedback?"), reach, clickHere},
        {tr("How can I report an issue?"), reach, clickHere},
    };
}

QVariantList SupportTabModel::rows() const
{
    QVariantList out;
    const bool mailAvailable = supportMailURL().isValid();
    for (const FAQItem& item : faqItems()) {
        QVariantMap row{{QStringLiteral("question"), item.question},
                        {QStringLiteral("answer"), item.answer},
                        {QStringLiteral("expanded"), expanded_.contains(item.question)},
                        {QStringLiteral("linkPrefix"), QString()},
                        {QStringLiteral("linkText"), QString()},
                        {QStringLiteral("linkSuffix"), QString()}};
        const qsizetype at = item.linkRange ? item.answer.indexOf(*item.linkRange) : -1;
        if (at >= 0 && mailAvailable) {
            row.insert(QStringLiteral("linkPrefix"), item.answer.left(at));
            row.insert(QStringLiteral("linkText"), *item.linkRange);
            row.insert(QStringLiteral("linkSuffix"), item.answer.mid(at + item.linkRange->size()));
        }
        out.append(row);
    }
    return out;
}

void SupportTabModel::toggleFAQ(const QString& question)
{
    if (!expanded_.remove(question))
        expanded_.insert(question);
    emit changed();
}

QString SupportTabModel::bundleShortVersion()
{
    const QString value = QString::fromLatin1(version::kVersion);
    return value.isEmpty() ? QStringLiteral("Unknown") : value;
}

QString SupportTabModel::bundleVersion()
{
    const QString value = QString::fromLatin1(version::kBuildNumber);
    return value.isEmpty() ? QStringLiteral("Unknown") : value;
}

QString SupportTabModel::versionLine() const
{
    return settings_texts::versionLine(bundleShortVersion(), bundleVersion());
}

QString SupportTabModel::supportMailBody()
{
    return QStringLiteral("\n\n---\nApp: Version %1 (%2)\n").arg(bundleShortVersion(), bundleVersion())
           + mailSystemLine(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QUrl SupportTabModel::supportMailURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromLatin1(kSupportEmail));
    // Every character outside the unreserved set is percent-encoded, so "&", "=", "+" and line
    // breaks in a value can never start another field of the address.
    auto encode = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), encode(QString::fromLatin1(kSupportSubject))},
                         {QStringLiteral("body"), encode(supportMailBody())}});
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

bool SupportTabModel::openSupportMail()
{
    const QUrl url = supportMailURL();
    return url.isValid() && openUrl_(url.toString(QUrl::FullyEncoded));
}

}  // namespace murmo
