#include "FakeModelHub.h"

#include <QHostAddress>

namespace murmo::test {

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

}  // namespace

FakeModelHub::FakeModelHub()
{
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString FakeModelHub::base() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
}

void FakeModelHub::route(const QByteArray& target, Response response)
{
    routes_.insert(target, std::move(response));
}

void FakeModelHub::json(const QByteArray& target, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers)
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    route(target, Response{200, headers, body});
}

void FakeModelHub::redirect(const QByteArray& target, const QByteArray& to)
{
    QByteArray location = to.startsWith('/') ? base().toLatin1() + to.mid(1) : to;
    route(target, Response{302, {{"Location", location}}, {}});
}

int FakeModelHub::heldConnections() const
{
    int open = 0;
    for (const auto& h : held_)
        if (h.socket && h.socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

void FakeModelHub::release()
{
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held) {
        if (!h.socket)
            continue;
        Response response = h.response;
        response.holdAfter.reset();
        response.holdBeforeHeaders = false;
        send(h.socket, response, h.sent);
    }
}

void FakeModelHub::serve(QTcpSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    requests_.append(QString::fromLatin1(target));

    std::optional<Response> generated;
    if (!routes_.contains(target) && fallback_)
        generated = fallback_(target);
    Response response = routes_.value(target, generated.value_or(Response{404, {}, "not found"}));
    if (response.holdBeforeHeaders) {
        held_.append(Held{socket, response, -1});
        return;
    }
    send(socket, response, -1);
}

// `from` < 0: nothing sent yet; otherwise the headers and `from` body bytes went out already.
void FakeModelHub::send(QTcpSocket* socket, const Response& response, qsizetype from)
{
    if (from < 0) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.sendContentLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        from = 0;
    }
    if (response.holdAfter) {
        qsizetype until = std::min(*response.holdAfter, response.body.size());
        socket->write(response.body.mid(from, until - from));
        socket->flush();
        held_.append(Held{socket, response, until});
        return;
    }
    socket->write(response.body.mid(from));
    socket->disconnectFromHost();
}

}  // namespace murmo::test
