#include "ui/settings/SupportTabModel.h"

#include "murmo/Version.h"
#include "platform/launch/UrlLauncher.h"
#include "ui/settings/SettingsTexts.h"

#include <QPointer>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVariantMap>

namespace murmo {

using namespace settings_texts;

SupportTabModel::SupportTabModel(UrlOpener openUrl, QObject* parent) : QObject(parent), openUrl_(std::move(openUrl))
{
    if (!openUrl_) {
        auto* launcher = new UrlLauncher(QStringLiteral("xdg-open"), this);
        openUrl_ = [launcher](const QString& url, std::function<void(const QString&)> done) {
            launcher->open(url, std::move(done));
        };
    }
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

void SupportTabModel::openSupportMail()
{
    const QUrl url = supportMailURL();
    if (!url.isValid())
        return;
    // The answer comes later (the mail application starts in its own time); the pane may be
    // gone by then.
    openUrl_(url.toString(QUrl::FullyEncoded), [self = QPointer<SupportTabModel>(this)](const QString& failure) {
        if (!self)
            return;
        const QString problem = failure.isEmpty() ? QString() : settings_texts::supportMailNotOpened(failure);
        if (problem != self->mailProblem_) {
            self->mailProblem_ = problem;
            emit self->changed();
        }
    });
}

}  // namespace murmo
