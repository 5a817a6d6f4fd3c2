#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// Listens on 127.0.0.1 and a free port and closes each connection at once,
// without a byte: a server that was reached but never answered. It runs on the
// thread that made it, so that thread's event loop must turn.
class ClosingServer {
public:
    ClosingServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    ClosingServer(const ClosingServer &) = delete;
    ClosingServer &operator=(const ClosingServer &) = delete;

    bool isListening() const { return server_.isListening(); }
    int port() const { return server_.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

    int connections = 0; // accepted so far

private:
    QTcpServer server_;
};
