#include "speech/ModelHub.h"

#include <gtest/gtest.h>

#include <limits>

using namespace murmo;
using namespace murmo::model_hub;

TEST(ModelHubTest, ListingDecodesSizesFromLfsOrEntry)
{
    auto entries = decodeListing(R"([
        {"type":"file","oid":"a","size":10,"path":"ggml-base.bin","lfs":{"oid":"x","size":147951465,"pointerSize":134}},
        {"type":"file","size":1234,"path":"README.md"},
        {"type":"directory","size":0,"path":"models"},
        {"type":"file","path":"models/no-size.txt","lfs":null}
    ])");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].listedSize(), 147951465);
    EXPECT_EQ((*entries)[1].listedSize(), 1234);
    EXPECT_EQ((*entries)[2].type, "directory");
    EXPECT_EQ((*entries)[3].listedSize(), 0);
    EXPECT_EQ((*entries)[3].path, "models/no-size.txt");
    EXPECT_TRUE(decodeListing("[]")->empty());
    auto largest = decodeListing(R"([{"type":"file","path":"a","size":9223372036854775807}])");
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->front().listedSize(), std::numeric_limits<std::int64_t>::max());
}

TEST(ModelHubTest, ListingDecodeFailures)
{
    const char* bad[] = {
        R"({"type":"file","path":"a"})",                       // not a list
        R"([{"path":"a"}])",                                   // no type
        R"([{"type":"file"}])",                                // no path
        R"([{"type":"file","path":7}])",                       // path of the wrong type
        R"([{"type":"file","path":"a","size":"12"}])",         // size as text
        R"([{"type":"file","path":"a","size":1.5}])",          // fractional size
        R"([{"type":"file","path":"a","lfs":{"oid":"x"}}])",   // lfs without size
        R"([{"type":"file","path":"a","lfs":3}])",
        // Sizes beyond a signed 64-bit count, or below zero, are no sizes.
        R"([{"type":"file","path":"a","size":9223372036854775808}])",
        R"([{"type":"file","path":"a","size":18446744073709551615}])",
        R"([{"type":"file","path":"a","size":-1}])",
        R"([{"type":"file","path":"a","lfs":{"size":9223372036854775808}}])",
        R"([{"type":"file","path":"a","lfs":{"size":-5}}])",
        R"([{"type":"file","path":"a"},)",                     // cut short
        R"(<html>rate limited</html>)",
        "",
    };
    for (const char* json : bad) {
        QString reason;
        EXPECT_FALSE(decodeListing(QByteArray(json), &reason).has_value()) << json;
        EXPECT_FALSE(reason.isEmpty()) << json;
    }
}

TEST(ModelHubTest, NextPageFromLinkHeader)
{
    const QUrl page("https://hub.example/api/models/o/r/tree/main?recursive=true");
    struct Case {
        const char* header;
        const char* expected;  // nullptr: no next page
    };
    const Case cases[] = {
        {R"(<https://hub.example/api/models/o/r/tree/main?recursive=true&cursor=abc>; rel="next")",
         "https://hub.example/api/models/o/r/tree/main?recursive=true&cursor=abc"},
        {R"(<https://hub.example/p1>; rel="prev", <https://hub.example/p3>; rel="next")", "https://hub.example/p3"},
        {R"(<https://hub.example/p3>; rel=next)", "https://hub.example/p3"},
        {R"(<https://hub.example/p3>; title="a, b"; rel="last next")", "https://hub.example/p3"},
        {R"(</api/models/o/r/tree/main?cursor=x>; rel="next")", "https://hub.example/api/models/o/r/tree/main?cursor=x"},
        {R"(<https://hub.example/p1>; rel="prev")", nullptr},
        {"", nullptr},
        {"garbage", nullptr},
    };
    for (const auto& c : cases) {
        auto next = nextPageLink(QByteArray(c.header), page);
        if (c.expected)
            EXPECT_EQ(next, QUrl(QString::fromLatin1(c.expected))) << c.header;
        else
            EXPECT_FALSE(next.has_value()) << c.header;
    }
}

TEST(ModelHubTest, Addresses)
{
    EXPECT_EQ(listingUrl("https://huggingface.co/", "ggerganov/whisper.cpp", std::nullopt).toString(),
              "https://huggingface.co/api/models/ggerganov/whisper.cpp/tree/main?recursive=true");
    EXPECT_EQ(listingUrl("https://h.example/", "o/r", QStringLiteral("openai_whisper-large-v3_turbo")).toString(),
              "https://h.example/api/models/o/r/tree/main/openai_whisper-large-v3_turbo?recursive=true");
    EXPECT_EQ(fileUrl("https://h.example/", "o/r", "dir/a b#c?d;e@f+g.bin").toEncoded(),
              "https://h.example/o/r/resolve/main/dir/a%20b%23c%3Fd%3Be@f+g.bin");
    EXPECT_EQ(encodePath(QString::fromUtf8("mod\u00e8le")), "mod%C3%A8le");
}

TEST(ModelHubTest, OnlyHttpsOrLoopbackHttp)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/x", true},   {"http://127.0.0.1:8080/x", true}, {"http://127.3.4.5/", true},
        {"http://[::1]:9/", true},            {"http://localhost:1/", true},     {"http://huggingface.co/x", false},
        {"http://10.0.0.1/", false},          {"ftp://127.0.0.1/", false},       {"file:///etc/passwd", false},
        {"https:///nohost", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowedAddress(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    QString problem;
    EXPECT_EQ(normalizedBase("http://127.0.0.1:5000", &problem), QStringLiteral("http://127.0.0.1:5000/"));
    EXPECT_FALSE(normalizedBase("http://mirror.example/", &problem).has_value());
    EXPECT_TRUE(problem.contains("https")) << problem.toStdString();
    EXPECT_FALSE(normalizedBase("not a url", &problem).has_value());
}

TEST(ModelHubTest, ListedPathsMustStayInsideTheModelFolder)
{
    const std::optional<QString> sub = QStringLiteral("openai_whisper-base");
    struct Case {
        const char* path;
        bool withSubfolder;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"openai_whisper-base/AudioEncoder.mlmodelc/weights/weight.bin", true, "AudioEncoder.mlmodelc/weights/weight.bin"},
        {"openai_whisper-base/config.json", true, "config.json"},
        {"other/config.json", true, "other/config.json"},       // outside the subfolder: full path
        {"openai_whisper-baseX/a", true, "openai_whisper-baseX/a"},
        {"ggml-base.bin", false, "ggml-base.bin"},
        {"../evil", false, nullptr},
        {"openai_whisper-base/../../evil", true, nullptr},
        {"a/../../b", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"a//b", false, nullptr},
        {"./a", false, nullptr},
        {"a/", false, nullptr},
        {"", false, nullptr},
        {"openai_whisper-base/", true, nullptr},
        {".murmo-complete", false, nullptr},                  // would fake a finished model
        {"model.bin.part", false, nullptr},                   // clashes with a download in progress
    };
    for (const auto& c : cases) {
        auto relative = safeRelativePath(QString::fromLatin1(c.path), c.withSubfolder ? sub : std::nullopt);
        if (c.expected)
            EXPECT_EQ(relative, QString::fromLatin1(c.expected)) << c.path;
        else
            EXPECT_FALSE(relative.has_value()) << c.path;
    }
}

TEST(ModelHubTest, ProgressArithmetic)
{
    struct Case {
        std::int64_t written, expected, fileSize, before, total;
        double value;
    };
    const Case cases[] = {
        {50, 100, 100, 0, 400, 0.125},     // half of the first of four equal files
        {50, 100, 100, 300, 400, 0.875},   // half of the last
        {50, -1, 100, 100, 400, 0.375},    // length not reported: the listed size stands in
        {50, 0, 100, 100, 400, 0.375},
        {50, 200, 100, 100, 400, 0.3125},  // the reported length wins over the listed size
        {10, -1, 0, 0, 0, 0.0},            // nothing listed with a size: stays 0
        {10, 100, 0, 0, 0, 0.0},
        {500, -1, 100, 300, 400, 1.0},     // more than listed: capped at 1
        {0, 100, 100, 0, 100, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(progressValue(c.written, c.expected, c.fileSize, c.before, c.total), c.value)
            << c.written << " " << c.expected << " " << c.fileSize << " " << c.before << " " << c.total;
}

TEST(ModelHubTest, FileSizesAsShown)
{
    EXPECT_EQ(formatFileSize(75'000'000), "75 MB");
    EXPECT_EQ(formatFileSize(140'000'000), "140 MB");
    EXPECT_EQ(formatFileSize(1'500'000'000), "1.5 GB");
    EXPECT_EQ(formatFileSize(3'200'000'000), "3.2 GB");
    EXPECT_EQ(formatFileSize(1'530'000'000), "1.53 GB");
    EXPECT_EQ(formatFileSize(77'700'000), "77.7 MB");
    EXPECT_EQ(formatFileSize(2'000), "2 KB");
    EXPECT_EQ(formatFileSize(999), "999 bytes");
}
