#pragma once
// A command-channel peer for tests: a loopback TCP server in a thread of its own that takes one
// connection after the other, records every line it receives (CR LF removed) and answers each with
// `reply` when one is given. Stopped when the object goes.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

class QThread;

namespace ov::test {

class TLineServer
{
public:
    explicit TLineServer(QByteArray reply = {});
    ~TLineServer();
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    int Port() const { return port_; }
    QList<QByteArray> Lines() const;
    int Connections() const { return connections_; }

private:
    void Run(std::promise<int>* port);

    QByteArray reply_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    QList<QByteArray> lines_;
    std::unique_ptr<QThread> thread_;
};

} // namespace ov::test
