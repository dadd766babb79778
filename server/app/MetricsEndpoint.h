// SPDX-License-Identifier: GPL-3.0-or-later
// GET /metrics over HTTP, for a Prometheus scraper. It runs in the server's event loop, so a
// scrape reads the server's counters on their own thread, with no lock and no copy kept.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

class QHttpServer;
class QTcpServer;

namespace icq5d {

class MetricsEndpoint
{
public:
    // `scrape` makes the page at each request.
    explicit MetricsEndpoint(std::function<QByteArray()> scrape);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // On failure `error` says why.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;

private:
    std::function<QByteArray()> scrape_;
    std::unique_ptr<QHttpServer> http_;
    QTcpServer* tcp_ = nullptr; // owned by http_ once bound
};

} // namespace icq5d
