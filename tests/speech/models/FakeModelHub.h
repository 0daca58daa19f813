#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace murmo::test {

// A model hub on 127.0.0.1 for download tests: plain HTTP/1.1, one request per connection,
// answers looked up by request target (path and query). Runs on the test thread's event loop.
class FakeModelHub : public QObject {
public:
    struct Response {
        Response(int status = 200, QList<QPair<QByteArray, QByteArray>> headers = {}, QByteArray body = {},
                 bool sendContentLength = true)
            : status(status), headers(std::move(headers)), body(std::move(body)), sendContentLength(sendContentLength)
        {
        }
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool sendContentLength = true;
        // Send the status line, headers and this many body bytes, then wait for release().
        std::optional<qsizetype> holdAfter;
        // Send nothing at all until release().
        bool holdBeforeHeaders = false;
    };

    FakeModelHub();

    QString base() const;  // "http://127.0.0.1:<port>/"
    void route(const QByteArray& target, Response response);
    // 200 with a JSON body.
    void json(const QByteArray& target, const QByteArray& body,
              QList<QPair<QByteArray, QByteArray>> headers = {});
    // 302 to `to` (absolute or a target on this hub).
    void redirect(const QByteArray& target, const QByteArray& to);
    // Answers the targets without a route of their own (404 when it gives nothing).
    void fallback(std::function<std::optional<Response>(const QByteArray& target)> answer)
    {
        fallback_ = std::move(answer);
    }

    QStringList requests() const { return requests_; }
    int requestCount(const QByteArray& target) const { return int(requests_.count(QString::fromLatin1(target))); }
    // Responses waiting for release() whose client is still connected.
    int heldConnections() const;
    void release();

private:
    void serve(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Response& response, qsizetype from);

    QTcpServer server_;
    QMap<QByteArray, Response> routes_;
    std::function<std::optional<Response>(const QByteArray&)> fallback_;
    QStringList requests_;
    struct Held {
        QPointer<QTcpSocket> socket;
        Response response;
        qsizetype sent;
    };
    QList<Held> held_;
};

}  // namespace murmo::test
