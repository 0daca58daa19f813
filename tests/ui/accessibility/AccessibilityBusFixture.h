#pragma once

// What the accessibility bus tests share: the walker asked about this process, and what a screen
// reader finds and hears through it.

#include "AtspiWalkerClient.h"
#include "support/QtTestUtils.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo::test {

// The roles of what a user operates.
inline bool interactive(const QString& role)
{
    static const QStringList roles{QStringLiteral("push button"), QStringLiteral("check box"),
                                   QStringLiteral("radio button"), QStringLiteral("combo box"),
                                   QStringLiteral("page tab"),     QStringLiteral("toggle button"),
                                   QStringLiteral("list item")};
    return roles.contains(role);
}

inline bool shownOnScreen(QQuickItem* item)
{
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0)
            return false;
    }
    return true;
}

// The items of `root` that Tab stops at, as they are now.
inline void tabStops(QQuickItem* root, QList<QQuickItem*>& out)
{
    if (!root->isVisible() || root->opacity() <= 0 || !root->isEnabled())
        return;
    if (root->activeFocusOnTab() && shownOnScreen(root))
        out << root;
    for (QQuickItem* child : root->childItems())
        tabStops(child, out);
}

// The item a screen reader knows by `role` and the name of what labels it (a combo box's own
// name is its value), shown now.
inline QQuickItem* labelledItem(QQuickItem* root, QAccessible::Role role, const QString& label)
{
    if (!root->isVisible())
        return nullptr;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(root);
    if (face && face->role() == role) {
        for (const auto& [other, relation] : face->relations(QAccessible::Label)) {
            if (other->text(QAccessible::Name) == label)
                return root;
        }
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = labelledItem(child, role, label))
            return found;
    }
    return nullptr;
}

class AccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI") || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the suite's X server and accessibility bus";
        QAccessible::setActive(true);
        walker = std::make_unique<AtspiWalkerClient>();
        if (!walker->ready())
            GTEST_SKIP() << walker->reason().toStdString();
    }

    // The window as the bus shows it, once it shows `name` there.
    std::vector<AccessibleNode> treeShowing(const QString& name)
    {
        std::vector<AccessibleNode> nodes;
        waitUntil([&] {
            nodes = walker->tree();
            for (const AccessibleNode& node : nodes) {
                if (node.name == name && node.has("showing"))
                    return true;
            }
            return false;
        }, std::chrono::seconds(10));
        return nodes;
    }

    // Every control of `window` that Tab reaches is on the bus, and every control there has a
    // role, a name and an action.
    void expectEveryControlReachable(QQuickWindow& window, const QString& state, const QString& anchorName)
    {
        SCOPED_TRACE(state.toStdString());
        const std::vector<AccessibleNode> nodes = treeShowing(anchorName);
        ASSERT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) { return node.name == anchorName || node.labelledBy == anchorName; }))
            << "\"" << anchorName.toStdString() << "\" is not on the bus";
        int controls = 0;
        for (const AccessibleNode& node : nodes) {
            if (!interactive(node.role) || !node.has("showing"))
                continue;
            ++controls;
            EXPECT_FALSE(node.name.isEmpty()) << "an unnamed " << node.role.toStdString() << " at " << node.path.toStdString();
            EXPECT_FALSE(node.actions.isEmpty()) << node.role.toStdString() << " \"" << node.name.toStdString() << "\" has no action";
        }
        EXPECT_GT(controls, 0);

        QList<QQuickItem*> stops;
        tabStops(window.contentItem(), stops);
        for (QQuickItem* item : stops) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
            const QString name = face ? face->text(QAccessible::Name) : QString();
            EXPECT_FALSE(name.isEmpty()) << "a control Tab reaches has no name: " << item->metaObject()->className() << " "
                                         << item->objectName().toStdString();
            if (name.isEmpty())
                continue;
            const bool onBus = std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
                // Scrolled out of its pane's view it is neither "showing" nor "visible", but there.
                return node.name == name && !node.role.isEmpty() && node.role != QLatin1String("unknown");
            });
            EXPECT_TRUE(onBus) << "\"" << name.toStdString() << "\" is not on the accessibility bus";

        }
    }

    // Presses the showing control `name` of `role` through the bus.
    bool press(const QString& role, const QString& name, const QString& action = QStringLiteral("Press"))
    {
        std::optional<AccessibleNode> node;
        waitUntil([&] { return (node = walker->find(role, name)).has_value(); }, std::chrono::seconds(10));
        if (!node)
            return false;
        return walker->act(*node, action);
    }

    // Whether a screen reader can read `text` as a label (or an object of `role`) showing now.
    bool labelShowing(const QString& text, const QString& role = QStringLiteral("label"))
    {
        return waitUntil([&] {
            const std::vector<AccessibleNode> nodes = walker->tree();
            return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
                return node.role == role && node.name == text && node.has("showing");
            });
        }, std::chrono::seconds(10));
    }

    // Waits until the walker heard an event `wanted` picks, among those since it was last asked;
    // without one, what it heard instead is told. Every event heard (up to the end of the batch
    // the wanted one came in) goes to `all` when given.
    bool hear(const std::function<bool(const AccessibleEvent&)>& wanted, std::vector<AccessibleEvent>* all = nullptr)
    {
        std::vector<AccessibleEvent> heard;
        bool found = false;
        waitUntil([&] {
            for (const AccessibleEvent& event : walker->events()) {
                heard.push_back(event);
                found = found || wanted(event);
            }
            return found;
        }, std::chrono::seconds(10));
        if (!found) {
            for (const AccessibleEvent& event : heard)
                ADD_FAILURE() << "heard " << event.type.toStdString() << " " << event.detail << " " << event.role.toStdString()
                              << " \"" << event.name.toStdString() << "\"";
        }
        if (all)
            all->insert(all->end(), heard.begin(), heard.end());
        return found;
    }

    std::unique_ptr<AtspiWalkerClient> walker;
};

// reader hears it: a focus event names the control. `expected` is what the event names.
class FocusHeard : public AccessibilityBus {
protected:
    void expectFocusHeard(const QString& change, const QString& expected)
    {
        SCOPED_TRACE(change.toStdString());
        AtspiWalkerClient::Focus heard;
        const bool named = waitUntil([&] {
            heard = walker->lastFocus();
            return heard.count > heardBefore && heard.name == expected;
        }, std::chrono::seconds(10));
        EXPECT_TRUE(named) << "heard " << heard.count - heardBefore << " focus events, the last for "
                           << heard.role.toStdString() << " \"" << heard.name.toStdString() << "\", not \""
                           << expected.toStdString() << "\"";
        heardBefore = heard.count;
    }
    int heardBefore = 0;
};

}  // namespace murmo::test

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
