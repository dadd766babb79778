// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsEndpoint.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace icq5d {

// Serves the text that `scrape` returns at /metrics, calling it afresh for each request. The route
// exists from construction on, but nothing can reach it until listen() has bound a socket; port()
// reads that same socket and gives 0 before then.
MetricsEndpoint::MetricsEndpoint(std::function<QByteArray()> scrape)
    : scrape_(std::move(scrape)), http_(std::make_unique<QHttpServer>())
{
    http_->route(QStringLiteral("/metrics"), [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   scrape_());
    });
}

// Defined here because the header only declares QHttpServer, and unique_ptr needs the whole type
// to delete it.
MetricsEndpoint::~MetricsEndpoint() = default;

bool MetricsEndpoint::listen(const QHostAddress& address, quint16 port, QString* error)
{
    // A server of our own rather than QHttpServer::listen(), which cannot tell why it failed.
    auto* tcp = new QTcpServer(http_.get());
    if (!tcp->listen(address, port)) {
        *error = tcp->errorString();
        // Its parent would free it only along with the HTTP server, so repeated failed tries would
        // pile up.
        delete tcp;
        return false;
    }
    tcp_ = tcp;
    http_->bind(tcp);
    return true;
}

quint16 MetricsEndpoint::port() const
{
    return tcp_ != nullptr ? tcp_->serverPort() : 0;
}

} // namespace icq5d
