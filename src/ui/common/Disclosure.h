#pragma once

#include <QObject>
#include <QtQml/qqml.h>

class QQuickItem;

namespace murmo {

// A button that shows or hides a part of its window (a question's answer) as a screen reader
// knows one: it says whether that part is expanded or collapsed, and the change is heard. QML's
// Accessible type of Qt 6.4 cannot tell either, so a button given `Disclosure.expanded` answers
// for itself on the accessibility bus: a push button with its QML name, description and Press
// action (which runs its `Accessible.onPressAction`), expandable, expanded or collapsed.
// Main thread only.
class Disclosure : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
    QML_ATTACHED(Disclosure)
public:
    explicit Disclosure(QObject* item);
    ~Disclosure() override;

    // Makes `Disclosure` known to QML (import Murmo.Controls) and to the accessibility layer;
    // once per process, before the first window loads.
    static void registerType();
    static Disclosure* qmlAttachedProperties(QObject* object);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

signals:
    void expandedChanged();

private:
    QQuickItem* item_;
    bool expanded_ = false;
};

}  // namespace murmo
