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
    return supportQuestions();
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
