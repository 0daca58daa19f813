#include "ui/common/ScreenPixelPositions.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <optional>

namespace murmo::screen_pixels {

// The shapes of the answers on the accessibility bus: a box "(iiii)" and an object "(so)".
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& out, const Box& box)
{
    out.beginStructure();
    out << box.x << box.y << box.width << box.height;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Box& box)
{
    in.beginStructure();
    in >> box.x >> box.y >> box.width >> box.height;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ObjectReference& object)
{
    out.beginStructure();
    out << object.service << object.path;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ObjectReference& object)
{
    in.beginStructure();
    in >> object.service >> object.path;
    in.endStructure();
    return in;
}

}  // namespace murmo::screen_pixels

Q_DECLARE_METATYPE(murmo::screen_pixels::Box)
Q_DECLARE_METATYPE(murmo::screen_pixels::ObjectReference)

namespace murmo {
namespace {

using screen_pixels::Box;
using screen_pixels::ObjectReference;

// Where Qt's bridge answers for every accessible object of the process: the application at
// ".../root", each other object at ".../<its id>".
const QString kAccessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kText = QStringLiteral("org.a11y.atspi.Text");

enum CoordinateType : uint { Screen = 0, Window = 1, Parent = 2 };

// Qt scales each screen about its top-left corner, which stays where the X server has it.
QScreen* screenHolding(const QPointF& scaled)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(scaled.toPoint()))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QScreen* screenHoldingPixel(const QPointF& pixel)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect scaled = screen->geometry();
        const QRectF pixels(scaled.topLeft(), QSizeF(scaled.size()) * screen->devicePixelRatio());
        if (pixels.contains(pixel))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QPointF toPixels(const QPointF& scaled, const QScreen* screen)
{
    if (!screen)
        return scaled;
    const QPointF corner = screen->geometry().topLeft();
    return corner + (scaled - corner) * screen->devicePixelRatio();
}

QPoint toScaled(const QPoint& pixel)
{
    const QScreen* screen = screenHoldingPixel(pixel);
    if (!screen)
        return pixel;
    const QPointF corner = screen->geometry().topLeft();
    const QPointF scaled = corner + (QPointF(pixel) - corner) / screen->devicePixelRatio();
    return QPoint(static_cast<int>(std::floor(scaled.x())), static_cast<int>(std::floor(scaled.y())));
}

// A box Qt gives in its scaled units, in the screen's pixels.
QRect toPixels(const QRect& scaled)
{
    if (scaled.isNull())
        return scaled;
    const QScreen* screen = screenHolding(scaled.topLeft());
    const QPointF from = toPixels(QPointF(scaled.topLeft()), screen);
    const QPointF to = from + QPointF(scaled.width(), scaled.height()) * (screen ? screen->devicePixelRatio() : 1.0);
    return QRect(QPoint(qRound(from.x()), qRound(from.y())), QPoint(qRound(to.x()), qRound(to.y())) - QPoint(1, 1));
}

QAccessibleInterface* windowAround(QAccessibleInterface* face)
{
    for (QAccessibleInterface* at = face; at; at = at->parent()) {
        if (at->role() == QAccessible::Window)
            return at;
    }
    return nullptr;
}

// The corner, in the screen's pixels, that coordinates of `type` are counted from.
std::optional<QPoint> originFor(QAccessibleInterface* face, uint type)
{
    switch (type) {
    case Screen:
        return QPoint();
    case Window: {
        QAccessibleInterface* window = windowAround(face);
        return window ? toPixels(window->rect()).topLeft() : QPoint();
    }
    case Parent: {
        QAccessibleInterface* parent = face->parent();
        return parent ? toPixels(parent->rect()).topLeft() : QPoint();
    }
    default:
        return std::nullopt;
    }
}

QString pathOf(QAccessibleInterface* face)
{
    if (!face || !face->isValid())
        return kNullPath;
    if (face->role() == QAccessible::Application)
        return kRootPath;
    return kAccessiblePath + QLatin1Char('/') + QString::number(QAccessible::uniqueId(face));
}

QAccessibleInterface* objectAt(const QString& path)
{
    if (path == kRootPath)
        return QAccessible::queryAccessibleInterface(qApp);
    if (!path.startsWith(kAccessiblePath + QLatin1Char('/')))
        return nullptr;
    bool number = false;
    const uint id = path.mid(kAccessiblePath.size() + 1).toUInt(&number);
    QAccessibleInterface* face = number ? QAccessible::accessibleInterface(id) : nullptr;
    return face && face->isValid() ? face : nullptr;
}

// Qt's own answers for everything but where things are, which it gives in scaled units: those
// questions are answered here, in the screen's pixels, from the same objects.
class ScreenPixelAnswers final : public QDBusVirtualObject, public QAccessible::ActivationObserver {
public:
    explicit ScreenPixelAnswers(QObject* parent) : QDBusVirtualObject(parent)
    {
        qDBusRegisterMetaType<Box>();
        qDBusRegisterMetaType<ObjectReference>();
        QAccessible::installActivationObserver(this);
        if (QAccessible::isActive())
            takeOverSoon();
    }
    ~ScreenPixelAnswers() override { QAccessible::removeActivationObserver(this); }

    // Qt's bridge puts its answering object on the bus right after it turns accessibility on.
    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            takeOverSoon();
    }

    QString introspect(const QString& path) const override { return qt_ ? qt_->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (answer(message, connection))
            return true;
        return qt_ && qt_->handleMessage(message, connection);
    }

private:
    void takeOverSoon()
    {
        QTimer::singleShot(0, this, [this] { takeOver(); });
    }

    void takeOver()
    {
        QDBusConnection bus(QStringLiteral("a11y"));
        if (!bus.isConnected())
            return;
        auto* qt = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kAccessiblePath));
        if (!qt || qt == this)
            return;
        bus.unregisterObject(kAccessiblePath);
        if (!bus.registerVirtualObject(kAccessiblePath, this, QDBusConnection::SubPath)) {
            // Never leave the bus without Qt's answers.
            bus.registerVirtualObject(kAccessiblePath, qt, QDBusConnection::SubPath);
            return;
        }
        qt_ = qt;
    }

    bool answer(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QString interface = message.interface();
        if (interface != kComponent && interface != kText)
            return false;
        QAccessibleInterface* face = objectAt(message.path());
        if (!face)
            return false;
        const QString member = message.member();
        const QVariantList in = message.arguments();
        const auto number = [&](int at) { return in.value(at).toInt(); };
        const auto type = [&](int at) { return in.value(at).toUInt(); };

        std::optional<QVariantList> out;
        if (interface == kComponent) {
            if (member == QLatin1String("GetExtents") && in.size() == 1) {
                if (const auto box = boxIn(face, face->rect(), type(0)))
                    out = QVariantList{QVariant::fromValue(Box{box->x(), box->y(), box->width(), box->height()})};
            } else if (member == QLatin1String("GetPosition") && in.size() == 1) {
                if (const auto box = boxIn(face, face->rect(), type(0)))
                    out = QVariantList{box->x(), box->y()};
            } else if (member == QLatin1String("GetSize") && in.isEmpty()) {
                const QRect box = toPixels(face->rect());
                out = QVariantList{box.width(), box.height()};
            } else if (member == QLatin1String("Contains") && in.size() == 3) {
                if (const auto point = scaledPoint(face, number(0), number(1), type(2)))
                    out = QVariantList{face->rect().contains(*point)};
            } else if (member == QLatin1String("GetAccessibleAtPoint") && in.size() == 3) {
                if (const auto point = scaledPoint(face, number(0), number(1), type(2))) {
                    QAccessibleInterface* found = nullptr;
                    for (QAccessibleInterface* child = face->childAt(point->x(), point->y()); child;
                         child = child->childAt(point->x(), point->y()))
                        found = child;
                    out = QVariantList{
                        QVariant::fromValue(ObjectReference{connection.baseService(), QDBusObjectPath(pathOf(found))})};
                }
            }
        } else if (QAccessibleTextInterface* text = face->textInterface()) {
            if (member == QLatin1String("GetCharacterExtents") && in.size() == 2) {
                if (const auto box = boxIn(face, text->characterRect(number(0)), type(1)))
                    out = QVariantList{box->x(), box->y(), box->width(), box->height()};
            } else if (member == QLatin1String("GetRangeExtents") && in.size() == 3) {
                const int start = number(0);
                const int end = number(1) == -1 ? text->characterCount() : number(1);
                std::optional<QRect> box = QRect(-1, -1, 0, 0);
                if (end > start) {
                    QRect scaled = text->characterRect(start);
                    for (int i = start + 1; i < end; ++i)
                        scaled |= text->characterRect(i);
                    box = boxIn(face, scaled, type(2));
                }
                if (box)
                    out = QVariantList{box->x(), box->y(), box->width(), box->height()};
            } else if (member == QLatin1String("GetOffsetAtPoint") && in.size() == 3) {
                if (const auto point = scaledPoint(face, number(0), number(1), type(2)))
                    out = QVariantList{text->offsetAtPoint(*point)};
            }
        }
        if (!out)
            return false;
        connection.send(message.createReply(*out));
        return true;
    }

    // `scaled`, a box Qt gave on the screen, in pixels counted from the corner `type` names.
    static std::optional<QRect> boxIn(QAccessibleInterface* face, const QRect& scaled, uint type)
    {
        const auto origin = originFor(face, type);
        if (!origin)
            return std::nullopt;
        return toPixels(scaled).translated(-*origin);
    }

    // A point a tool gave in pixels from the corner `type` names, where Qt has it on the screen.
    static std::optional<QPoint> scaledPoint(QAccessibleInterface* face, int x, int y, uint type)
    {
        const auto origin = originFor(face, type);
        if (!origin)
            return std::nullopt;
        return toScaled(QPoint(x, y) + *origin);
    }

    QPointer<QDBusVirtualObject> qt_;
};

}  // namespace

void answerAccessiblePositionsInScreenPixels()
{
    static const bool installed = [] {
        if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        new ScreenPixelAnswers(qApp);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace murmo
