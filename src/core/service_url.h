#pragma once

#include <QString>

// The one service address of the client: the build setting ZV_SERVICE_URL, overridden by the
// environment variable of the same name (tests and the local run).
namespace ServiceUrl {

// "https://host:port", as configured.
QString baseUrl();

// The matching WebSocket address of baseUrl(): https → wss, http → ws.
QString socketUrl();

// The WebSocket address for a given base address.
QString socketUrlFor(const QString &baseUrl);

} // namespace ServiceUrl
