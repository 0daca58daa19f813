#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace murmo {

// Hands an address (a mailto: link) to the desktop's application for it through xdg-open, and
// tells whether that worked: xdg-open's status says whether a handler was found and started.
// Main thread only.
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    // Called once on the main thread: an empty text when the address was handed over, otherwise
    // why not, as a phrase for the user ("no application is set up to open it").
    using Done = std::function<void(const QString& failure)>;

    // `program`: the opener to run, xdg-open from PATH by default.
    explicit UrlLauncher(QString program = QStringLiteral("xdg-open"), QObject* parent = nullptr);

    void open(const QString& url, Done done);

private:
    QString program_;
};

}  // namespace murmo
