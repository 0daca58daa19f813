#pragma once

#include "support/QtTestUtils.h"

#include <QCoreApplication>
#include <QProcess>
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
    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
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
            if (fields.size() < 7)
                continue;
            nodes.push_back({fields[1], fields[2], fields[3], fields[4].split(QLatin1Char(','), Qt::SkipEmptyParts),
                             fields[5].split(QLatin1Char(','), Qt::SkipEmptyParts), fields[6]});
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

private:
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
