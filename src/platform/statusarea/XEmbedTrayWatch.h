#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace murmo::statusarea {

// Follows the X11 system tray of the older protocol (XEmbed): the owner of the screen's
// "_NET_SYSTEM_TRAY_S<n>" selection. A tray that starts later announces itself with a MANAGER
// message on the root window; one that ends destroys its window. It reads these on a connection
// of its own, so it never touches the toolkit's. Outside X11 there is never a tray. Main thread.
class XEmbedTrayWatch : public QObject {
    Q_OBJECT
public:
    // `display` is an X11 display name; empty: the DISPLAY of the environment.
    explicit XEmbedTrayWatch(const QByteArray& display = {}, QObject* parent = nullptr);
    ~XEmbedTrayWatch() override;

    bool isTrayPresent() const { return owner_ != 0; }

signals:
    void trayChanged(bool present);

private:
    void readEvents();
    void findOwner();

    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t owner_ = 0;
};

}  // namespace murmo::statusarea
