/*
 * Picks the service address, where a non-empty environment variable wins over the build-time
 * value, and derives the WebSocket address by swapping the scheme.
 */
#include "core/service_url.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

QString ServiceUrl::baseUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("ZV_SERVICE_URL");
    return fromEnvironment.isEmpty() ? QStringLiteral(ZV_SERVICE_URL) : fromEnvironment;
}

QString ServiceUrl::socketUrl()
{
    return socketUrlFor(baseUrl());
}

QString ServiceUrl::socketUrlFor(const QString &baseUrl)
{
    if (baseUrl.startsWith(u"https://"_s, Qt::CaseInsensitive))
        return u"wss://"_s + baseUrl.mid(8);
    if (baseUrl.startsWith(u"http://"_s, Qt::CaseInsensitive))
        return u"ws://"_s + baseUrl.mid(7);
    return baseUrl;
}
