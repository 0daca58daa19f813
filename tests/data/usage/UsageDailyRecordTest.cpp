#include "data/usage/UsageDailyRecord.h"

#include "UsageTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmo;

namespace {

UsageDailyRecord emptyDay()
{
    return UsageDailyRecord(QStringLiteral("2025-03-07"),
                            QDateTime(QDate(2025, 3, 7), QTime(0, 0), Qt::UTC));
}

TEST(UsageDailyRecordApplySession, AddsTotalsAndPerSourceFigures)
{
    UsageDailyRecord record = emptyDay();
    record.applySession(5, 20, QStringLiteral("macos_app:org.gnome.TextEditor"), QStringLiteral("Text Editor"),
                        QStringLiteral("whisper"), 3.5);
    record.applySession(2, 9, QStringLiteral("macos_app:org.gnome.TextEditor"), std::nullopt,
                        QStringLiteral("appleSpeech"), 1.5);

    EXPECT_EQ(record.totalWords, 7);
    EXPECT_EQ(record.totalCharacters, 29);
    EXPECT_EQ(record.sessionCount, 2);
    EXPECT_DOUBLE_EQ(record.dictationDuration, 5.0);
    const QString id = QStringLiteral("macos_app:org.gnome.TextEditor");
    EXPECT_EQ(record.wordsBySource, (QMap<QString, qint64>{{id, 7}}));
    EXPECT_EQ(record.sessionsBySource, (QMap<QString, qint64>{{id, 2}}));
    EXPECT_EQ(record.durationBySource, (QMap<QString, double>{{id, 5.0}}));
    EXPECT_EQ(record.sourceDisplayNames, (QMap<QString, QString>{{id, QStringLiteral("Text Editor")}}));
    EXPECT_EQ(record.wordsByEngine,
              (QMap<QString, qint64>{{QStringLiteral("whisper"), 5}, {QStringLiteral("appleSpeech"), 2}}));
}

TEST(UsageDailyRecordApplySession, DurationsThatAreNotAFiniteNonNegativeNumberAddNoTime)
{
    for (double duration : {-4.0, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()}) {
        UsageDailyRecord record = emptyDay();
        record.applySession(3, 10, QStringLiteral("macos_app"), std::nullopt, std::nullopt, duration);
        EXPECT_EQ(record.sessionCount, 1) << duration;
        EXPECT_EQ(record.dictationDuration, 0.0) << duration;
        EXPECT_EQ(record.durationBySource.value(QStringLiteral("macos_app"), -1), 0.0) << duration;
        EXPECT_TRUE(usage_records::encode({record}).has_value()) << duration;
    }
}

TEST(UsageDailyRecordApplySession, BlankSourceNameAndEngineAreHandledAsDocumented)
{
    UsageDailyRecord record = emptyDay();
    record.applySession(4, 4, QStringLiteral(" \t\n"), QStringLiteral("Murmo"), QStringLiteral("whisper"), 1);
    EXPECT_EQ(record.wordsBySource, (QMap<QString, qint64>{{QStringLiteral("macos_app"), 4}}));

    // A blank name keeps the earlier one; a name is stored trimmed and the id trimmed.
    record.applySession(1, 1, QStringLiteral("  macos_app "), QStringLiteral("   "), std::nullopt, 1);
    EXPECT_EQ(record.sourceDisplayNames.value(QStringLiteral("macos_app")), QStringLiteral("Murmo"));
    record.applySession(1, 1, QStringLiteral("macos_app"), QStringLiteral("  Murmo Beta\n"), std::nullopt, 1);
    EXPECT_EQ(record.sourceDisplayNames.value(QStringLiteral("macos_app")), QStringLiteral("Murmo Beta"));
    EXPECT_EQ(record.sessionsBySource.value(QStringLiteral("macos_app")), 3);

    // A blank engine adds nothing; a spaced engine name is its own key, untrimmed.
    record.applySession(2, 2, QStringLiteral("macos_app"), std::nullopt, QStringLiteral("  "), 1);
    record.applySession(2, 2, QStringLiteral("macos_app"), std::nullopt, QStringLiteral(" whisper "), 1);
    EXPECT_EQ(record.wordsByEngine,
              (QMap<QString, qint64>{{QStringLiteral("whisper"), 4}, {QStringLiteral(" whisper "), 2}}));
}

TEST(UsageDailyRecordApplySession, TrackingSourceFormUsesRawValueAndFallbackName)
{
    UsageDailyRecord record = emptyDay();
    record.applySession(3, 12, UsageTrackingSource::iOSKeyboard, std::nullopt, 2);
    EXPECT_EQ(record.wordsBySource, (QMap<QString, qint64>{{QStringLiteral("ios_keyboard"), 3}}));
    EXPECT_EQ(record.sourceDisplayNames.value(QStringLiteral("ios_keyboard")), QStringLiteral("Keyboard"));
}

TEST(UsageTrackingSourceTest, ParsesOnlyExactRawValues)
{
    for (auto source : usage_tracking_source::allCases)
        EXPECT_EQ(usage_tracking_source::fromRawValue(usage_tracking_source::rawValue(source)), source);
    for (const char* raw : {"macos_app:org.gnome.gedit", "MACOS_APP", " ios_app", "", "ios"})
        EXPECT_FALSE(usage_tracking_source::fromRawValue(QString::fromLatin1(raw)).has_value()) << raw;
}

TEST(MakeDayKey, FollowsTheCalendarsTimeZoneAndPadsComponents)
{
    const QDateTime instant(QDate(2025, 3, 7), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(makeDayKey(instant, UsageCalendar::inZone(QTimeZone("UTC"))), QStringLiteral("2025-03-07"));
    EXPECT_EQ(makeDayKey(instant, UsageCalendar::inZone(QTimeZone("Europe/Berlin"))), QStringLiteral("2025-03-08"));
    EXPECT_EQ(makeDayKey(instant, UsageCalendar::inZone(QTimeZone("America/Los_Angeles"))),
              QStringLiteral("2025-03-07"));
    EXPECT_EQ(makeDayKey(QDate(987, 1, 2)), QStringLiteral("0987-01-02"));
    EXPECT_EQ(makeDayKey(QDateTime(), UsageCalendar::current()), QStringLiteral("0000-00-00"));
}

// --- Stored format ---

QByteArray json(const char* text)
{
    return QByteArray(text);
}

TEST(UsageRecordsFormat, RoundTripsEveryFieldCompactlyWithReferenceDateSeconds)
{
    UsageDailyRecord record(QStringLiteral("2025-03-07"), QDateTime(QDate(2025, 3, 6), QTime(23, 0), Qt::UTC));
    record.applySession(9007199254740993LL, 12, QStringLiteral("macos_app:org.kde.kate"), QStringLiteral("Kate"),
                        QStringLiteral("whisper"), 12.25);

    const auto bytes = usage_records::encode({record});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(*bytes).array().at(0).toObject();
    EXPECT_EQ(object.size(), 11);
    // 2025-03-06 23:00 UTC is 762,994,800 s after 2001-01-01 00:00 UTC.
    EXPECT_EQ(object.value(QStringLiteral("dayStart")).toDouble(), 762994800.0);
    EXPECT_TRUE(bytes->contains("9007199254740993")) << "large integers are written exactly";

    const auto decoded = usage_records::decode(*bytes);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 1);
    EXPECT_EQ(decoded->first(), record);
}

TEST(UsageRecordsFormat, ReadsFractionalDayStartsWholeNumbersWithFractionsAndIgnoresUnknownMembers)
{
    const auto decoded = usage_records::decode(json(
        R"([{"dayKey":"2001-01-02","dayStart":86400.5,"totalWords":12.0,"sessionCount":1,"dictationDuration":2,"extra":[1]}])"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->first().dayStart, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
    EXPECT_EQ(decoded->first().totalWords, 12);
}

TEST(UsageRecordsFormat, FillsInPerSourceMapsOfRecordsThatCarryOnlyTotals)
{
    const auto totalsOnly = usage_records::decode(json(
        R"([{"dayKey":"2025-03-07","dayStart":763000000,"totalWords":120,"sessionCount":3,"dictationDuration":60}])"));
    ASSERT_TRUE(totalsOnly.has_value());
    const UsageDailyRecord& a = totalsOnly->first();
    const QString mac = QStringLiteral("macos_app");
    EXPECT_EQ(a.totalCharacters, 0);
    EXPECT_EQ(a.wordsBySource, (QMap<QString, qint64>{{mac, 120}}));
    EXPECT_EQ(a.sessionsBySource, (QMap<QString, qint64>{{mac, 3}}));
    EXPECT_EQ(a.durationBySource, (QMap<QString, double>{{mac, 60.0}}));
    EXPECT_TRUE(a.sourceDisplayNames.isEmpty());
    EXPECT_TRUE(a.wordsByEngine.isEmpty());

    const auto named = usage_records::decode(json(
        R"([{"dayKey":"2025-03-07","dayStart":763000000,"totalWords":10,"totalCharacters":null,"sessionCount":0,
             "dictationDuration":0,"wordsBySource":{},"sourceDisplayNames":{"ios_app":"iPhone","b":"B"},
             "durationBySource":null}])"));
    ASSERT_TRUE(named.has_value());
    const UsageDailyRecord& b = named->first();
    EXPECT_EQ(b.wordsBySource, (QMap<QString, qint64>{{QStringLiteral("b"), 10}})) << "smallest key is the fallback";
    EXPECT_TRUE(b.sessionsBySource.isEmpty());
    EXPECT_TRUE(b.durationBySource.isEmpty());

    // The per-source map of words wins over the others for the fallback id.
    const auto mixed = usage_records::decode(json(
        R"([{"dayKey":"2025-03-07","dayStart":763000000,"totalWords":4,"sessionCount":2,"dictationDuration":5,
             "wordsBySource":{"ios_keyboard":4},"sessionsBySource":{"ios_app":2}}])"));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->first().durationBySource, (QMap<QString, double>{{QStringLiteral("ios_keyboard"), 5.0}}));
}

TEST(UsageRecordsFormat, OneBadRecordMakesTheWholeListUnreadable)
{
    const char* good = R"({"dayKey":"2025-03-06","dayStart":762900000,"totalWords":1,"sessionCount":1,"dictationDuration":1})";
    const char* bad[] = {
        R"({"dayKey":"2025-03-07","dayStart":763000000,"totalWords":1,"dictationDuration":1})",  // no sessionCount
        R"({"dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1})",       // no dayKey
        R"({"dayKey":7,"dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":"2025-03-07","totalWords":1,"sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":"1","sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1.5,"sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":null})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1,"totalCharacters":true})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1,"wordsBySource":[1]})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1,"wordsBySource":{"a":"1"}})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1,"sessionCount":1,"dictationDuration":1,"sourceDisplayNames":{"a":null}})",
        R"({"dayKey":"x","dayStart":1e300,"totalWords":1,"sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":18446744073709551615,"sessionCount":1,"dictationDuration":1})",
        R"({"dayKey":"x","dayStart":763000000,"totalWords":1e19,"sessionCount":1,"dictationDuration":1})",
        R"("2025-03-07")",
    };
    for (const char* record : bad) {
        const QByteArray list = QByteArray("[") + good + "," + record + "]";
        EXPECT_FALSE(usage_records::decode(list).has_value()) << record;
    }
    for (const char* text : {"", "not json", "{}", "null", "[1,2]", "[{\"dayKey\":"})
        EXPECT_FALSE(usage_records::decode(json(text)).has_value()) << text;
    EXPECT_TRUE(usage_records::decode(json("[]")).has_value());
    EXPECT_TRUE(usage_records::decode(QByteArray("[") + good + "]").has_value());
}

TEST(UsageRecordsFormat, NonFiniteNumbersAreNeverWritten)
{
    const double inf = std::numeric_limits<double>::infinity();
    UsageDailyRecord total = emptyDay();
    total.dictationDuration = inf;
    UsageDailyRecord perSource = emptyDay();
    perSource.durationBySource.insert(QStringLiteral("macos_app"), std::nan(""));
    UsageDailyRecord noDay(QStringLiteral("0000-00-00"), QDateTime());
    for (const auto& record : {total, perSource, noDay})
        EXPECT_FALSE(usage_records::encode({emptyDay(), record}).has_value());
}

}  // namespace
