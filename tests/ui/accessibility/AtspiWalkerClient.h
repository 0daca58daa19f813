#pragma once

#include "support/QtTestUtils.h"

#include <QCoreApplication>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <optional>
#include <vector>

namespace murmo::test {

// One object of a window as the accessibility bus shows it.
struct AccessibleNode {
    QString path;
    QString role;
    QString name;
    QStringList states;
    QStringList actions;
    QString description;
    QString text;   // what its Text interface holds
    QString value;  // its Value interface's text or number
    QString labelledBy;  // the names its "labelled by" relation points at, joined by ','
    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
};

// A change the bus told a screen reader of: a focus event ("object:state-changed:focused" with
// detail 1 for the object that took the focus), a new name, an object coming into view or going
// ("object:state-changed:showing"), a part shown or hidden ("object:state-changed:expanded"), or
// text that came or went ("object:text-changed:insert" or ":delete", at `detail`, `detail2`
// characters of `data`).
struct AccessibleEvent {
    QString type;
    int detail = 0;
    QString role;
    QString name;
    int detail2 = 0;
    QString data;
    bool focusOn(const QString& r, const QString& n) const
    {
        return type == QLatin1String("object:state-changed:focused") && detail == 1 && role == r && name == n;
    }
};

// The walker program (murmo-atspi-walker) asked about this process. Every wait spins the event
// loop: this process's own accessibility bridge answers the walker from the main thread.
class AtspiWalkerClient {
public:
    AtspiWalkerClient()
    {
        process_.setProgram(QStringLiteral(MURMO_ATSPI_WALKER));
        process_.start();
        const QString first = line();
        ready_ = first == QLatin1String("ready");
        reason_ = first;
    }
    ~AtspiWalkerClient()
    {
        process_.write("quit\n");
        waitUntil([&] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(5));
        if (process_.state() != QProcess::NotRunning)
            process_.kill();
        process_.waitForFinished(1000);
    }

    bool ready() const { return ready_; }
    QString reason() const { return reason_; }

    std::vector<AccessibleNode> tree()
    {
        process_.write(QByteArray("tree ") + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        std::vector<AccessibleNode> nodes;
        for (QString text = line(); text.startsWith(QLatin1String("node\t")); text = line()) {
            const QStringList fields = text.split(QLatin1Char('\t'));
            if (fields.size() < 9)
                continue;
            nodes.push_back({fields[1], fields[2], fields[3], fields[4].split(QLatin1Char(','), Qt::SkipEmptyParts),
                             fields[5].split(QLatin1Char(','), Qt::SkipEmptyParts), fields[6], fields[7], fields[8],
                             fields.value(9)});
        }
        return nodes;
    }

    // The first showing object of `role` named `name`; without one, the first there at all (Qt
    // tells a control scrolled out of its pane's view neither showing nor visible).
    std::optional<AccessibleNode> find(const QString& role, const QString& name)
    {
        std::optional<AccessibleNode> hidden;
        for (const AccessibleNode& node : tree()) {
            if (node.role != role || node.name != name)
                continue;
            if (node.has("showing"))
                return node;
            if (!hidden)
                hidden = node;
        }
        return hidden;
    }

    // The last object of this process a screen reader heard a focus event for, and how many it
    // heard in all (0: none yet).
    struct Focus {
        int count = 0;
        QString role;
        QString name;
    };
    Focus lastFocus()
    {
        process_.write(QByteArray("focus ") + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        const QStringList fields = line().split(QLatin1Char('\t'));
        if (fields.size() < 4 || fields[0] != QLatin1String("focus"))
            return {};
        return {fields[1].toInt(), fields[2], fields[3]};
    }

    bool act(const AccessibleNode& node, const QString& action)
    {
        process_.write(QByteArray("do ") + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                       + (node.path.isEmpty() ? QByteArray("-") : node.path.toUtf8()) + ' ' + action.toUtf8() + '\n');
        return line() == QLatin1String("done 1");
    }

    // All the text the object's Text interface holds, as a screen reader reads it.
    QString wholeText(const AccessibleNode& node)
    {
        process_.write(QByteArray("text ") + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                       + (node.path.isEmpty() ? QByteArray("-") : node.path.toUtf8()) + '\n');
        const QString answer = line();
        if (!answer.startsWith(QLatin1String("text\t")))
            return {};
        return unescaped(answer.mid(5));
    }

    // Where the bus says the object is: counted from the screen's corner (coordinates 0) or its
    // window's (1); `character` of its text instead, when given. Null without an answer.
    std::optional<QRect> box(const AccessibleNode& node, int coordinates = 0)
    {
        return boxAnswer(ask("box", node, QByteArray::number(coordinates)));
    }
    std::optional<QRect> characterBox(const AccessibleNode& node, int character)
    {
        return boxAnswer(ask("char", node, QByteArray::number(character)));
    }

    // The role and name of the innermost object below `node` at the screen's point `at`.
    QString objectAt(const AccessibleNode& node, const QPoint& at)
    {
        const QStringList fields =
            ask("at", node, QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y())).split(QLatin1Char('\t'));
        return fields.size() == 3 ? fields[1] + QLatin1Char(' ') + fields[2] : QString();
    }

    // From now on the walker records the changes AccessibleEvent names; the application hears of
    // the new listeners over the bus, so this waits until it had the time to.
    bool listen()
    {
        process_.write("listen\n");
        if (line() != QLatin1String("listening"))
            return false;
        test::spinFor(std::chrono::milliseconds(300));
        return true;
    }

    // What the walker recorded since it was last asked.
    std::vector<AccessibleEvent> events()
    {
        process_.write("events\n");
        std::vector<AccessibleEvent> out;
        for (QString text = line(); text.startsWith(QLatin1String("event\t")); text = line()) {
            const QStringList fields = text.split(QLatin1Char('\t'));
            if (fields.size() >= 5)
                out.push_back({fields[1], fields[2].toInt(), fields[3], fields[4], fields.value(5).toInt(),
                               unescaped(fields.value(6))});
        }
        return out;
    }

private:
    // A text the walker wrote with its backslashes, line breaks and tabs escaped.
    static QString unescaped(const QString& written)
    {
        QString text;
        for (qsizetype i = 0; i < written.size(); ++i) {
            if (written[i] != QLatin1Char('\\') || i + 1 == written.size()) {
                text += written[i];
                continue;
            }
            const QChar escaped = written[++i];
            text += escaped == QLatin1Char('n') ? QLatin1Char('\n')
                  : escaped == QLatin1Char('r') ? QLatin1Char('\r')
                  : escaped == QLatin1Char('t') ? QLatin1Char('\t')
                                                : escaped;
        }
        return text;
    }

    QString ask(const char* command, const AccessibleNode& node, const QByteArray& rest)
    {
        process_.write(QByteArray(command) + ' ' + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                       + (node.path.isEmpty() ? QByteArray("-") : node.path.toUtf8()) + ' ' + rest + '\n');
        return line();
    }

    static std::optional<QRect> boxAnswer(const QString& answer)
    {
        const QStringList fields = answer.split(QLatin1Char('\t'));
        if (fields.size() != 5)
            return std::nullopt;
        return QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
    }

    QString line()
    {
        waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
        QString text = QString::fromUtf8(process_.readLine());
        // Only the line break: an object without actions ends in an empty field.
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        return text;
    }

    QProcess process_;
    bool ready_ = false;
    QString reason_;
};

}  // namespace murmo::test
