// The launcher runs a stand-in for xdg-open: a script that ends with the status xdg-open gives.

#include "platform/launch/UrlLauncher.h"
#include "support/QtTestUtils.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace murmo {
namespace {

QString writeOpener(const QTemporaryDir& folder, const QByteArray& script)
{
    const QString path = folder.filePath(QStringLiteral("xdg-open"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(UrlLauncher, SaysWhenNoHandlerTookTheAddress)
{
    struct Case {
        const char* name;
        QByteArray script;  // empty: no opener at all
        QString failure;
    };
    const Case cases[] = {
        {"opened", "printf '%s' \"$1\" > \"$(dirname \"$0\")/got\"\nexit 0\n", QString()},
        {"no handler for mailto", "exit 3\n", QStringLiteral("no application is set up to open it")},
        {"handler failed", "exit 4\n",
         QStringLiteral("the application for it could not be started (xdg-open status 4)")},
        {"xdg-open missing", QByteArray(), QStringLiteral("xdg-open is not installed")},
        {"opener killed", "kill -9 $$\n", QStringLiteral("xdg-open stopped unexpectedly")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString program = c.script.isEmpty() ? folder.filePath(QStringLiteral("xdg-open"))
                                                   : writeOpener(folder, c.script);
        UrlLauncher launcher(program);
        std::optional<QString> answer;
        int answers = 0;
        const QString url = QStringLiteral("mailto:support@murmo.app?subject=%5BMurmo%20Support%5D&body=a%20b;%20c");
        launcher.open(url, [&](const QString& failure) {
            answer = failure;
            ++answers;
        });
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.failure);
        // Once the opener's process is gone, with its signals and its timer, no answer can come.
        EXPECT_TRUE(test::waitUntil([&] { return launcher.findChildren<QProcess*>().isEmpty(); }));
        EXPECT_EQ(answers, 1);
        if (c.failure.isEmpty()) {
            QFile got(folder.filePath(QStringLiteral("got")));
            ASSERT_TRUE(got.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(got.readAll()), url);  // one argument, as given
        }
    }
}

}  // namespace
}  // namespace murmo
