#pragma once

// A desktop session manager (XSMP over ICE) for tests: a program started with SESSION_MANAGER
// set to address() registers with it, and the test sends it what a real session manager sends
// at a checkpoint, at a logout the user cancels, and at the end of the session. It runs on the
// test's event loop.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace murmo::test {

class FakeSessionManager {
public:
    struct Client {
        SmsConn connection = nullptr;
        IceConn ice = nullptr;
        std::unique_ptr<QSocketNotifier> reader;
        bool registered = false;
        int savesDone = 0;
        bool closed = false;
    };

    FakeSessionManager() = default;
    FakeSessionManager(const FakeSessionManager&) = delete;
    FakeSessionManager& operator=(const FakeSessionManager&) = delete;
    ~FakeSessionManager()
    {
        for (auto& [ice, client] : clients_) {
            client->reader.reset();
            if (client->closed)
                continue;
            if (client->connection)
                SmsCleanUp(client->connection);
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
        }
        listeners_.clear();
        if (listenObjects_)
            IceFreeListenObjs(count_, listenObjects_);
    }

    // Listens for clients; false (with a reason) when ICE or XSMP could not be set up.
    bool start(QString* problem)
    {
        char error[256] = {};
        // The defaults end the process on a broken connection: a client that quits is no error.
        IceSetIOErrorHandler([](IceConn) {});
        IceSetErrorHandler([](IceConn, Bool, int, unsigned long, int, int, IcePointer) {});
        SmsSetErrorHandler([](SmsConn, Bool, int, unsigned long, int, int, SmPointer) {});
        if (!SmsInitialize("murmo-tests", "1.0", &FakeSessionManager::newClient, this, &FakeSessionManager::anyHost,
                           sizeof(error), error)) {
            *problem = QString::fromLocal8Bit(error);
            return false;
        }
        if (!IceListenForConnections(&count_, &listenObjects_, sizeof(error), error) || count_ == 0) {
            *problem = QString::fromLocal8Bit(error);
            return false;
        }
        char* ids = IceComposeNetworkIdList(count_, listenObjects_);
        address_ = QByteArray(ids);
        std::free(ids);
        for (int i = 0; i < count_; ++i) {
            IceListenObj listener = listenObjects_[i];
            IceSetHostBasedAuthProc(listener, &FakeSessionManager::anyHost);
            auto notifier = std::make_unique<QSocketNotifier>(IceGetListenConnectionNumber(listener), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, listener] { accept(listener); });
            listeners_.push_back(std::move(notifier));
        }
        return true;
    }

    // The value of SESSION_MANAGER for a client.
    QByteArray address() const { return address_; }

    // The client that registered first, once it has.
    Client* client()
    {
        for (auto& [ice, client] : clients_) {
            if (client->registered)
                return client.get();
        }
        return nullptr;
    }

    // A checkpoint: the client saves, the session goes on.
    void checkpoint(Client& c) { SmsSaveYourself(c.connection, SmSaveGlobal, False, SmInteractStyleNone, False); }
    // The start of a logout; the session manager then waits for every client's answer.
    void beginLogout(Client& c) { SmsSaveYourself(c.connection, SmSaveBoth, True, SmInteractStyleNone, False); }
    // The user cancelled the logout.
    void cancelLogout(Client& c) { SmsShutdownCancelled(c.connection); }
    // The session ends.
    void die(Client& c) { SmsDie(c.connection); }

private:
    static Bool anyHost(char*) { return True; }
    // Called from the reader's own signal: it goes once that has returned.
    static void stopReading(Client& c)
    {
        if (c.reader)
            c.reader.release()->deleteLater();
    }

    void accept(IceListenObj listener)
    {
        IceAcceptStatus status = IceAcceptSuccess;
        IceConn ice = IceAcceptConnection(listener, &status);
        if (!ice || status != IceAcceptSuccess)
            return;
        auto client = std::make_unique<Client>();
        client->ice = ice;
        client->reader = std::make_unique<QSocketNotifier>(IceConnectionNumber(ice), QSocketNotifier::Read);
        QObject::connect(client->reader.get(), &QSocketNotifier::activated, [this, ice] { process(ice); });
        clients_[ice] = std::move(client);
    }

    void process(IceConn ice)
    {
        auto it = clients_.find(ice);
        if (it == clients_.end() || it->second->closed)
            return;
        if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) {
            stopReading(*it->second);
            it->second->closed = true;
            if (it->second->connection)
                SmsCleanUp(it->second->connection);
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
        }
    }

    static Status newClient(SmsConn connection, SmPointer managerData, unsigned long* mask, SmsCallbacks* callbacks,
                            char** /*failureReason*/)
    {
        auto* self = static_cast<FakeSessionManager*>(managerData);
        Client* client = self->clients_.count(SmsGetIceConnection(connection))
            ? self->clients_[SmsGetIceConnection(connection)].get()
            : nullptr;
        if (!client)
            return 0;
        client->connection = connection;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
            | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
            | SmsGetPropertiesProcMask;
        callbacks->register_client.callback = [](SmsConn c, SmPointer data, char* previousId) -> Status {
            std::free(previousId);
            char* id = SmsGenerateClientID(c);
            SmsRegisterClientReply(c, id);
            std::free(id);
            static_cast<Client*>(data)->registered = true;
            // A new client saves once at once (the protocol asks the manager to say so).
            SmsSaveYourself(c, SmSaveLocal, False, SmInteractStyleNone, False);
            return 1;
        };
        callbacks->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
        callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        callbacks->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); };
        callbacks->save_yourself_done.callback = [](SmsConn c, SmPointer data, Bool) {
            ++static_cast<Client*>(data)->savesDone;
            SmsSaveComplete(c);
        };
        callbacks->close_connection.callback = [](SmsConn c, SmPointer data, int count, char** reasons) {
            SmFreeReasons(count, reasons);
            static_cast<Client*>(data)->closed = true;
            stopReading(*static_cast<Client*>(data));
            // As a session manager does: the client said goodbye, so the ICE connection goes
            // with its XSMP state, without another round of negotiation.
            IceConn ice = SmsGetIceConnection(c);
            SmsCleanUp(c);
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
        };
        callbacks->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** properties) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(properties[i]);
            std::free(properties);
        };
        callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        };
        callbacks->get_properties.callback = [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); };
        for (SmPointer* data : {&callbacks->register_client.manager_data, &callbacks->interact_request.manager_data,
                                &callbacks->interact_done.manager_data, &callbacks->save_yourself_request.manager_data,
                                &callbacks->save_yourself_phase2_request.manager_data,
                                &callbacks->save_yourself_done.manager_data, &callbacks->close_connection.manager_data,
                                &callbacks->set_properties.manager_data, &callbacks->delete_properties.manager_data,
                                &callbacks->get_properties.manager_data})
            *data = client;
        return 1;
    }

    int count_ = 0;
    IceListenObj* listenObjects_ = nullptr;
    QByteArray address_;
    std::vector<std::unique_ptr<QSocketNotifier>> listeners_;
    std::map<IceConn, std::unique_ptr<Client>> clients_;
};

}  // namespace murmo::test
