/*
 * Holds the state of the administrator's broadcast form for QML: start() loads the users that can
 * be chosen, setChecked and setSendToAll shape the recipients, and submit() posts the message.
 * State changes, including the loading and sending flags, are announced through the single
 * changed() signal, and caught failures reach the view through errorDialog. Both coroutines keep a
 * QPointer to the object and check it after each await, so a screen destroyed while a request is
 * pending is not touched.
 */
#include "presentation/screens/admin_broadcast_screen.h"

#include "core/app_error.h"
#include "data/models/json_reader.h"
#include "presentation/screens/admin_requests.h"
#include "presentation/qml_id.h"
#include "presentation/screens/screen_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

AdminBroadcastScreenState::AdminBroadcastScreenState(QObject *parent) : QObject(parent) {}

void AdminBroadcastScreenState::setSendToAll(bool all)
{
    // Only switching on clears the choice; switching off leaves the current selection as it is.
    if (all)
        m_selectedUserIds.clear();
    m_sendToAll = all;
    emit changed();
}

void AdminBroadcastScreenState::setMessage(const QString &text)
{
    m_message = text;
    emit changed();
}

QList<AdminBroadcastScreenState::User> AdminBroadcastScreenState::usersOf(const QJsonArray &list)
{
    QList<User> users;
    for (const QJsonValue &item : list) {
        const QJsonObject user = item.toObject();
        // An item whose "id" is not a 64-bit integer is skipped, so every User has a usable id; a
        // non-object item becomes an empty object and is skipped the same way.
        const std::optional<qint64> id = jsonInteger(user.value("id"_L1));
        if (!id)
            continue;
        const QJsonValue name = user.value("name"_L1);
        // A missing username becomes an empty text, while a missing or non-text name takes the
        // fallback name.
        users.append({*id, user.value("username"_L1).toString(),
                      name.isString() ? name.toString() : u"Неизвестный"_s});
    }
    return users;
}

QVariantList AdminBroadcastScreenState::users() const
{
    QVariantList rows;
    // The id goes out as decimal text, which setChecked(QString) parses back; "checked" is
    // recomputed from the selection on each read.
    for (const User &user : m_users)
        rows.append(QVariantMap{{u"id"_s, QmlId::text(user.id)},
                                {u"username"_s, user.username},
                                {u"name"_s, user.name},
                                {u"checked"_s, m_selectedUserIds.contains(user.id)}});
    return rows;
}

void AdminBroadcastScreenState::setChecked(qint64 userId, bool checked)
{
    // Checking an already checked id or unchecking an absent one returns without a signal, so the
    // list never holds duplicates.
    if (checked == m_selectedUserIds.contains(userId))
        return;
    if (checked)
        m_selectedUserIds.append(userId);
    else
        m_selectedUserIds.removeAll(userId);
    emit changed();
}

void AdminBroadcastScreenState::setChecked(const QString &userId, bool checked)
{
    // Text that does not parse as an id is ignored.
    if (const std::optional<qint64> id = QmlId::parse(userId))
        setChecked(*id, checked);
}

void AdminBroadcastScreenState::clearSelection()
{
    m_selectedUserIds.clear();
    emit changed();
}

QCoro::Task<void> AdminBroadcastScreenState::loadUsers()
{
    const QPointer<AdminBroadcastScreenState> self(this);
    m_isLoadingUsers = true;
    emit changed();
    try {
        std::optional<QString> token;
        token = co_await m_api.getAccessToken();
        AdminRequests::Reply reply;
        // The last argument adds the JSON content type even though this GET has no body.
        reply = co_await AdminRequests::send("GET", "/users/all", token, std::nullopt, true);
        if (!self)
            co_return;
        if (reply.status == 200) {
            // A body that is not a JSON array gives an empty array, which empties the offered
            // list.
            m_users = usersOf(QJsonDocument::fromJson(reply.body).array());
        } else {
            emit errorDialog(u"Не удалось загрузить список пользователей"_s);
        }
    } catch (const std::exception &error) {
        // If the screen is gone the loading flag is left alone; otherwise the flag is reset below
        // after success and failure alike.
        if (!self)
            co_return;
        emit errorDialog(u"Ошибка при загрузке пользователей: "_s + errorTextForm(error));
    }
    m_isLoadingUsers = false;
    emit changed();
}

QCoro::Task<void> AdminBroadcastScreenState::send()
{
    if (m_isSending)
        co_return;
    // The message is trimmed before the checks and the send, so whitespace alone counts as empty;
    // the stored text keeps its spaces.
    const QString content = m_message.trimmed();
    if (content.isEmpty()) {
        emit errorDialog(u"Введите текст сообщения"_s);
        co_return;
    }
    if (!m_sendToAll && m_selectedUserIds.isEmpty()) {
        emit errorDialog(u"Выберите хотя бы одного пользователя"_s);
        co_return;
    }
    QJsonObject body{{u"content"_s, content}};
    // With all users chosen the body carries only "content"; "user_ids" appears only for a chosen
    // list, in the order the users were checked.
    if (!m_sendToAll) {
        QJsonArray ids;
        for (const qint64 id : std::as_const(m_selectedUserIds))
            ids.append(id);
        body.insert(u"user_ids"_s, ids);
    }
    const QPointer<AdminBroadcastScreenState> self(this);
    m_isSending = true;
    emit changed();
    try {
        std::optional<QString> token;
        token = co_await m_api.getAccessToken();
        AdminRequests::Reply reply;
        reply = co_await AdminRequests::send("POST", "/admin/broadcast", token,
                                             QJsonDocument(body).toJson(QJsonDocument::Compact), true);
        if (!self)
            co_return;
        QJsonParseError parse{};
        const QJsonDocument answer = QJsonDocument::fromJson(reply.body, &parse);
        // Even an error status must answer with a JSON object; anything else becomes a format
        // error reported through the catch below.
        if (!answer.isObject())
            throw AppError(u"FormatException: "_s + parse.errorString());
        // A success reads "message" and a failure reads "detail"; a missing or null value falls
        // back to the fixed texts below, while any other non-text value throws.
        const QJsonValue text = answer.object().value(reply.status == 200 ? "message"_L1 : "detail"_L1);
        if (!text.isUndefined() && !text.isNull() && !text.isString())
            throw AppError(u"TypeError: the answer's text is not a text"_s);
        if (reply.status == 200) {
            // On success the text and the selection are cleared; the changed() at the end tells
            // the view.
            m_message.clear();
            m_selectedUserIds.clear();
            emit successDialog(text.isString() ? text.toString() : u"Рассылка отправлена успешно"_s);
        } else {
            emit errorDialog(text.isString() ? text.toString() : u"Не удалось отправить рассылку"_s);
        }
    } catch (const std::exception &error) {
        if (self)
            emit errorDialog(u"Ошибка при отправке рассылки: "_s + errorTextForm(error));
    }
    // The flag is cleared only while the object lives, which also reopens the guard at the start
    // of send().
    if (self) {
        m_isSending = false;
        emit changed();
    }
}
