/*
 * Runs a loopback TCP server on a QThread of its own for tests. The constructor starts the thread
 * and blocks until Run has bound a port and passed it back through a promise. Run then serves one
 * connection at a time until the destructor sets stop_ and joins the thread. Lines are collected
 * in lines_ under mutex_, and Lines copies them out.
 */
#include "tests/support/line_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>

namespace ov::test {

TLineServer::TLineServer(QByteArray reply) : reply_(std::move(reply))
{
    std::promise<int> port;
    std::future<int> ready = port.get_future();
    // A thread Qt knows, so that the sockets' thread data goes with it.
    thread_.reset(QThread::create([this, &port] { Run(&port); }));
    thread_->start();
    // Blocks until Run has called listen and set the value, so Port is valid once the constructor
    // returns. It also keeps the local promise alive for as long as the thread uses it.
    port_ = ready.get();
}

TLineServer::~TLineServer()
{
    stop_ = true;
    thread_->wait();
}

QList<QByteArray> TLineServer::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void TLineServer::Run(std::promise<int>* port)
{
    // Blocking calls only: this thread has no event loop.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port->set_value(server.serverPort());
    // The 50 ms waits bound how long the loops take to notice stop_ from the destructor.
    while (!stop_) {
        if (!server.waitForNewConnection(50))
            continue;
        QTcpSocket* socket = server.nextPendingConnection();
        ++connections_;
        QByteArray pending;
        while (!stop_ && socket->state() == QAbstractSocket::ConnectedState) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(50))
                continue;
            pending += socket->readAll();
            qsizetype end;
            // Only complete CR LF lines are taken. A partial tail stays in pending for the next
            // read. For example, "AB\r\nC" records "AB" and keeps "C".
            while ((end = pending.indexOf("\r\n")) >= 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.append(pending.left(end));
                }
                pending.remove(0, end + 2);
                if (!reply_.isEmpty()) {
                    socket->write(reply_ + "\r\n");
                    socket->waitForBytesWritten(1000);
                }
            }
        }
        delete socket;
    }
}

} // namespace ov::test
