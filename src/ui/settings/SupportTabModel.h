#pragma once

#include "ui/settings/SettingsTexts.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

namespace murmo {

// The Support pane: fifteen questions that expand one by one, the version line, and the support
// mail with the version and the system it runs on.
class SupportTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString mailProblem READ mailProblem NOTIFY changed)
public:
    using UrlOpener = std::function<void(const QString& url, std::function<void(const QString& failure)> done)>;

    // `openUrl` empty: xdg-open.
    explicit SupportTabModel(UrlOpener openUrl = {}, QObject* parent = nullptr);

    static std::vector<FAQItem> faqItems();
    const QSet<QString>& expandedFAQIDs() const { return expanded_; }

    // Each row as {question, answer, expanded, linkPrefix, linkText, linkSuffix} (the three link
    // parts empty when the answer carries no link).
    QVariantList rows() const;
    QString versionLine() const;

    Q_INVOKABLE void toggleFAQ(const QString& question);
    // Hands the support mail to the mail application; when that fails, mailProblem says so.
    Q_INVOKABLE void openSupportMail();
    // Why the last support mail did not open; empty when it did (or none was asked for).
    QString mailProblem() const { return mailProblem_; }

    // "mailto:" the support address with the subject and the diagnostic body.
    static QUrl supportMailURL();
    static QString supportMailBody();
    static QString bundleShortVersion();
    static QString bundleVersion();

    // The pane leaves the screen; nothing runs on.
    Q_INVOKABLE void close() {}

signals:
    void changed();

private:
    UrlOpener openUrl_;
    QSet<QString> expanded_;
    QString mailProblem_;
};

}  // namespace murmo
