#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace murmo {

class UsageTracker;

// The usage dashboard's figures, worked out from the tracker's published snapshot and the
// tracker's clock and calendar each time the snapshot changes or the page comes on screen.
// The dashboard only reads usage; it writes nothing.
class UsageInsightsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList metricCards READ metricCards NOTIFY figuresChanged)
    Q_PROPERTY(QString currentStreak READ currentStreak NOTIFY figuresChanged)
    Q_PROPERTY(QString longestStreak READ longestStreak NOTIFY figuresChanged)
    Q_PROPERTY(QVariantList chartDays READ chartDays NOTIFY figuresChanged)
    Q_PROPERTY(QString selectedDayKey READ selectedDayKey WRITE selectDay NOTIFY figuresChanged)
    Q_PROPERTY(QVariantList apps READ apps NOTIFY figuresChanged)
    Q_PROPERTY(double chartHeight READ chartHeight CONSTANT)
public:
    static constexpr int chartDayCount = 7;
    static constexpr double recentActivityChartHeight = 40;

    UsageInsightsModel(UsageTracker& tracker, QLocale locale, QObject* parent = nullptr);

    // Each card: title, value, detail, symbol, help (empty when none), accessibleValue.
    const QVariantList& metricCards() const { return metricCards_; }
    const QString& currentStreak() const { return currentStreak_; }
    const QString& longestStreak() const { return longestStreak_; }
    // Each day: dayKey, value (shown text, " " when hidden), height, empty, opacity, tooltip,
    // weekday, selected, accessibleValue.
    const QVariantList& chartDays() const { return chartDays_; }
    const QString& selectedDayKey() const { return selectedDayKey_; }
    // Each app: id, title, words (text), ratio, sessions (text).
    const QVariantList& apps() const { return apps_; }
    double chartHeight() const { return recentActivityChartHeight; }

    // The page came on screen: the stored records are read again.
    Q_INVOKABLE void appear();
    // A click on a bar.
    Q_INVOKABLE void selectDay(const QString& dayKey);
    // Layout for the space the page is given: wide, columns, cardHeight, sectionSpacing,
    // minimumColumnWidth, streakStripHeight.
    Q_INVOKABLE QVariantMap layoutFor(double width, double height) const;
    // Works the figures out again (also for a new day).
    Q_INVOKABLE void refresh();

signals:
    void figuresChanged();

private:
    void buildCards();
    void buildChart();
    void buildApps();

    UsageTracker& tracker_;
    QLocale locale_;
    QVariantList metricCards_;
    QString currentStreak_;
    QString longestStreak_;
    QVariantList chartDays_;
    QString selectedDayKey_;
    QVariantList apps_;
};

}  // namespace murmo
