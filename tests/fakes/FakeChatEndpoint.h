#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo::test {

// A small HTTP/1.1 server on a loopback port that speaks just enough of an OpenAI-compatible
// endpoint for the language-model tests: every request is recorded, and a handler decides the
// answer (or holds the request open by answering nothing).
class FakeChatEndpoint {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray body;

        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        // The system and user messages of a chat request.
        QString instructions() const { return message(0); }
        QString prompt() const { return message(1); }
        QString message(int index) const
        {
            return json().value(QLatin1String("messages")).toArray().at(index).toObject().value(QLatin1String("content")).toString();
        }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;
    };
    using Handler = std::function<std::optional<Reply>(const Request& request)>;

    explicit FakeChatEndpoint(QHostAddress address = QHostAddress::LocalHost)
    {
        server_.listen(address, 0);
        serveConnections();
    }
    // A socket that already listens (one made under another user id, for instance).
    struct ListeningSocket {
        qintptr descriptor;
    };
    explicit FakeChatEndpoint(ListeningSocket socket)
    {
        server_.setSocketDescriptor(socket.descriptor);
        serveConnections();
    }

    quint16 port() const { return server_.serverPort(); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // The models listed under /v1/models; the context size under /props (none: 404).
    void setModels(QStringList models) { models_ = std::move(models); }
    void setContextSize(std::optional<int> size) { contextSize_ = size; }
    // What Ollama's /api/show tells of a model; a server without such capabilities answers 404.
    void setCapabilities(const QString& model, QStringList capabilities) { capabilities_[model] = std::move(capabilities); }
    // Answers chat requests (the default handler asks `chat` for the content of the reply).
    void onChat(std::function<std::optional<Reply>(const Request&)> chat) { chat_ = std::move(chat); }
    void onChatContent(std::function<QString(const Request&)> content)
    {
        chat_ = [content = std::move(content)](const Request& request) -> std::optional<Reply> {
            return contentReply(content(request));
        };
    }
    // Replaces all handling, for answers that are not a chat endpoint at all.
    void onAnyRequest(Handler handler) { any_ = std::move(handler); }

    static Reply contentReply(const QString& content)
    {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}};
        const QJsonObject root{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
        return {200, QJsonDocument(root).toJson(QJsonDocument::Compact), {}};
    }

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> chatRequests() const
    {
        std::vector<Request> chats;
        for (const Request& request : requests_) {
            if (request.path == "/v1/chat/completions")
                chats.push_back(request);
        }
        return chats;
    }
    int connections() const { return connections_; }
    // How many connections (not counting earlier ones of this kind) the server took before one
    // the test makes now: the server takes connections in the order they reached it, so whatever
    // the code under test connected before this call is counted, with no fixed wait. -1 if the
    // test's own was never taken.
    int connectionsBeforeOneOfOurOwn()
    {
        const int earlierOwn = ownConnections_++;
        QTcpSocket own;
        own.connectToHost(QHostAddress::LocalHost, port());
        if (!own.waitForConnected(30000))
            return -1;
        const quint16 ownPort = own.localPort();
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (const qsizetype at = peerPorts_.indexOf(ownPort); at >= 0)
                return static_cast<int>(at) - earlierOwn;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return -1;
    }

private:
    void serveConnections()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                peerPorts_.push_back(socket->peerPort());
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    serve(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void serve(QTcpSocket* socket, QByteArray& buffer)
    {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QByteArray head = buffer.left(headerEnd);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.trimmed().toLower().startsWith("content-length:"))
                length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        Request request{first.value(0), first.value(1), buffer.mid(headerEnd + 4, length)};
        buffer.remove(0, headerEnd + 4 + length);
        requests_.push_back(request);

        std::optional<Reply> reply = any_ ? any_(request) : route(request);
        if (!reply)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply->status) + " Status\r\n";
        response += "Content-Type: application/json\r\nConnection: close\r\n";
        response += reply->extraHeaders;
        response += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n\r\n" + reply->body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    std::optional<Reply> route(const Request& request)
    {
        if (request.path == "/v1/models") {
            QJsonArray data;
            for (const QString& model : models_)
                data.push_back(QJsonObject{{QStringLiteral("id"), model}, {QStringLiteral("object"), QStringLiteral("model")}});
            return Reply{200, QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact), {}};
        }
        if (request.path == "/props") {
            if (!contextSize_)
                return Reply{404, "{\"error\":\"not found\"}", {}};
            const QJsonObject settings{{QStringLiteral("n_ctx"), *contextSize_}};
            return Reply{200, QJsonDocument(QJsonObject{{QStringLiteral("default_generation_settings"), settings}}).toJson(), {}};
        }
        if (request.path == "/api/show") {
            const QString model = request.json().value(QLatin1String("model")).toString();
            if (!capabilities_.contains(model))
                return Reply{404, "{\"error\":\"not found\"}", {}};
            const QJsonObject root{{QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities_.value(model))}};
            return Reply{200, QJsonDocument(root).toJson(QJsonDocument::Compact), {}};
        }
        if (request.path == "/v1/chat/completions" && chat_)
            return chat_(request);
        return Reply{404, "{\"error\":{\"message\":\"no such page\"}}", {}};
    }

    QTcpServer server_;
    QStringList models_{QStringLiteral("test-model")};
    std::optional<int> contextSize_;
    QMap<QString, QStringList> capabilities_;
    std::function<std::optional<Reply>(const Request&)> chat_;
    Handler any_;
    std::vector<Request> requests_;
    int connections_ = 0;
    QList<quint16> peerPorts_;  // of every connection taken, in order
    int ownConnections_ = 0;
};

}  // namespace murmo::test
