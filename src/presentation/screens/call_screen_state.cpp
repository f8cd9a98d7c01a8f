/*
 * Holds the call page's shown name, call id and hung-up flag, and builds that page's properties
 * from a "call_created" frame. Each setter emits the single changed() signal only when the value
 * really differs. hangUp() sets and announces its flag before sending, so the page shows the ended
 * call at once and a second press sends nothing.
 */
#include "presentation/screens/call_screen_state.h"

#include "data/datasources/ws_client.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

const QString defaultName = u"Пользователь"_s;

} // namespace

const QString CallScreenState::route = u"/call"_s;

CallScreenState::CallScreenState(QObject *parent) : QObject(parent), m_receiverName(defaultName) {}

std::optional<QVariantMap> CallScreenState::pageProperties(const QJsonObject &callCreated)
{
    const QJsonValue callId = callCreated.value(u"call_id"_s);
    if (!callId.isString())
        return std::nullopt;
    const QJsonValue name = callCreated.value(u"receiver_name"_s);
    // A missing "receiver_name", one that is not text, and an empty one all fall back to the
    // default name, as setReceiverName() does for an empty name.
    const QString shown = name.isString() && !name.toString().isEmpty() ? name.toString() : defaultName;
    return QVariantMap{{u"receiverName"_s, shown}, {u"callId"_s, callId.toString()}};
}

void CallScreenState::setReceiverName(const QString &name)
{
    // The comparison uses the name that would be shown, so setting "" while the default is already
    // shown emits nothing.
    const QString shown = name.isEmpty() ? defaultName : name;
    if (shown == m_receiverName)
        return;
    m_receiverName = shown;
    emit changed();
}

void CallScreenState::setCallId(const QString &callId)
{
    if (callId == m_callId)
        return;
    m_callId = callId;
    emit changed();
}

void CallScreenState::hangUp()
{
    if (m_hungUp)
        return;
    m_hungUp = true;
    emit changed();
    // The socket's answer is not looked at: a frame it could not send yet is retried by it.
    SocketService::instance().sendMessage(QJsonObject{{u"type"_s, u"hangup"_s}, {u"call_id"_s, m_callId}});
}
