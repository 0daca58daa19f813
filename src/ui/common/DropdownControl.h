#pragma once

#include <QQuickItem>
#include <QString>

namespace murmo {

// The settings drop-down's control as a screen reader meets it: a combo box whose value is the
// chosen option and whose label is what the choice is about. Qt 6.4's AT-SPI bridge reads a
// combo box's value from its name alone (it has no value text and no selection), and Qt's own
// combo boxes, like GTK's, name themselves by the chosen option and tell their label through a
// "labelled by" relation; QML's Accessible type offers neither, so this item answers for itself.
// The QML draws it and forwards the press a screen reader asks for. Main thread only.
class DropdownControl : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
public:
    explicit DropdownControl(QQuickItem* parent = nullptr);
    ~DropdownControl() override;

    // Makes the type known to QML (import Murmo.Controls) and to the accessibility layer; once
    // per process, before the first window loads.
    static void registerType();

    QString label() const { return label_; }
    void setLabel(const QString& label);
    QString value() const { return value_; }
    void setValue(const QString& value);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // What the label relation points at: an object of its own, so the label needs no text
    // drawn anywhere in particular.
    QObject* labelObject() const { return labelObject_; }

signals:
    void labelChanged();
    void valueChanged();
    void expandedChanged();
    // A screen reader pressed the control.
    void pressRequested();

private:
    QString label_;
    QString value_;
    bool expanded_ = false;
    QObject* labelObject_;
};

}  // namespace murmo
