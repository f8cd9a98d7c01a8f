/*
 * Drives the administrator's user management screen from one JSON array of user objects:
 * loadUsers() fills it, and users() turns it into cards for QML on every read. Each action (block,
 * avatar, profile, create) awaits an access token, sends one request through AdminRequests, then
 * reloads the list, reporting results through the snack bar queue. Loads may overlap, so a pair of
 * counters decides which answer is kept and when the loading flag drops. The create form keeps its
 * typed fields and per-field error texts as properties, checked by validateCreate() before
 * createUser() posts them.
 */
#include "presentation/screens/admin_panel_screen.h"

#include "core/app_error.h"
#include "core/ordered_json.h"
#include "core/service_url.h"
#include "data/models/json_reader.h"
#include "domain/services/api_support.h"
#include "platform/file_picker.h"
#include "presentation/screens/admin_requests.h"
#include "presentation/qml_id.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/chat_list_texts.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Matches "unknown" and "uncnown" in any letter case, but "null" only exactly as written.
bool isPlaceholder(const QString &name)
{
    const QString lower = name.toLower();
    return lower == u"unknown"_s || lower == u"uncnown"_s || name == u"null"_s;
}

QByteArray userPath(qint64 userId, QByteArrayView action)
{
    // Builds paths such as "/admin/users/42/block" from the decimal id and the action.
    return "/admin/users/" + QByteArray::number(userId) + "/" + action.toByteArray();
}

void showSnack(const QString &text, int ms = 0)
{
    SnackBarQueue::instance()->show(text, ms);
}

} // namespace

AdminPanelScreenState::AdminPanelScreenState(QObject *parent) : QObject(parent) {}

QString AdminPanelScreenState::cleanFirstName(const QJsonValue &value)
{
    // A non-text first name and a placeholder both become the fixed no-name text, so the first
    // name is empty only when the service sent an empty text.
    const QString name = value.isString() ? value.toString() : u"Без имени"_s;
    return isPlaceholder(name) ? u"Без имени"_s : name;
}

QString AdminPanelScreenState::cleanLastName(const QJsonValue &value)
{
    // A missing, non-text or placeholder last name becomes empty.
    const QString name = value.isString() ? value.toString() : QString();
    return isPlaceholder(name) ? QString() : name;
}

QString AdminPanelScreenState::initialsOf(const QString &fullName)
{
    return ChatListTexts::initials(fullName);
}

AdminPanelScreenState::Card AdminPanelScreenState::cardOf(const QJsonObject &user)
{
    Card card;
    card.id = jsonInteger(user.value("id"_L1));
    card.username = user.value("username"_L1).toString();
    // The trim drops the joining space when the last name is empty; for example first "" and last
    // "" give an empty full name, and the title then falls back to "@" and the username.
    card.fullName = QString(cleanFirstName(user.value("first_name"_L1)) + u' '
                            + cleanLastName(user.value("last_name"_L1)))
                        .trimmed();
    card.title = card.fullName.isEmpty() ? u"@"_s + card.username : card.fullName;
    card.initials = initialsOf(card.fullName);
    const QJsonValue blocked = user.value("is_blocked"_L1);
    // Only a JSON number equal to 1 marks the user blocked; a boolean true is not a number and
    // leaves it false.
    card.blocked = blocked.isDouble() && blocked.toDouble() == 1;
    const QJsonValue avatar = user.value("avatar_file_id"_L1);
    if (avatar.isString() && !avatar.toString().isEmpty()) {
        // If the file id cannot be made a path segment, the AppError is swallowed and the card has
        // no avatar URL.
        try {
            card.avatarUrl = QUrl(ServiceUrl::baseUrl() + u"/media/"_s
                                  + QString::fromLatin1(ApiSupport::pathSegment(avatar.toString())));
        } catch (const AppError &) {
        }
    }
    return card;
}

QList<AdminPanelScreenState::Card> AdminPanelScreenState::cardsOf(const QJsonArray &users)
{
    QList<Card> cards;
    for (const QJsonValue &user : users) {
        Card card = cardOf(user.toObject());
        // A card without an id compares unequal to 1 and is kept, so only the object with id 1 is
        // left out.
        if (card.id != 1)
            cards.append(std::move(card));
    }
    return cards;
}

QString AdminPanelScreenState::validateUserId(const QString &text)
{
    const QString id = text.trimmed();
    // An empty or blank field passes: the id is optional and createUser then sends none.
    if (id.isEmpty())
        return QString();
    // The anchored pattern rejects spaces, decimals and letters, and toLongLong rejects values
    // beyond 64 bits: "99999999999999999999" matches the pattern but fails the conversion.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_s));
    bool ok = false;
    id.toLongLong(&ok);
    return digits.match(id).hasMatch() && ok ? QString() : u"ID должен быть числом"_s;
}

QString AdminPanelScreenState::validateUsername(const QString &text)
{
    return text.isEmpty() ? u"Заполните юзернейм"_s : QString();
}

QString AdminPanelScreenState::validatePassword(const QString &text)
{
    // The account's password is the trimmed text: that is what has to be long enough.
    return text.trimmed().size() < 6 ? u"Минимум 6 символов"_s : QString();
}

QString AdminPanelScreenState::validateFirstName(const QString &text)
{
    return text.isEmpty() ? u"Введите имя"_s : QString();
}

QVariantList AdminPanelScreenState::users() const
{
    QVariantList rows;
    // The cards are rebuilt from m_users on every read; a card without an id gets a null "id" and
    // "hasId" false.
    for (const Card &card : cardsOf(m_users)) {
        rows.append(QVariantMap{
            {u"id"_s, card.id ? QVariant(QmlId::text(*card.id)) : QVariant()},
            {u"hasId"_s, card.id.has_value()},
            {u"username"_s, card.username},
            {u"title"_s, card.title},
            {u"initials"_s, card.initials},
            {u"blocked"_s, card.blocked},
            {u"avatarUrl"_s, card.avatarUrl},
        });
    }
    return rows;
}

QVariantMap AdminPanelScreenState::profileOf(qint64 userId) const
{
    for (const QJsonValue &user : m_users) {
        const QJsonObject object = user.toObject();
        // An object without an integer id never matches, since an empty optional is unequal to any
        // id.
        if (jsonInteger(object.value("id"_L1)) != userId)
            continue;
        QVariantMap fields;
        for (const char *key : {"first_name", "last_name", "about", "phone", "email"})
            fields.insert(QString::fromLatin1(key), object.value(QLatin1StringView(key)).toString());
        return fields;
    }
    // An unknown user yields an empty map.
    return {};
}

void AdminPanelScreenState::setBlocked(const QString &userId, bool blocked)
{
    // Each of these three entry points ignores text that does not parse, and starts its coroutine
    // without awaiting it.
    if (const std::optional<qint64> id = QmlId::parse(userId))
        changeBlocked(*id, blocked);
}

void AdminPanelScreenState::pickAvatar(const QString &userId)
{
    if (const std::optional<qint64> id = QmlId::parse(userId))
        changeAvatar(*id);
}

void AdminPanelScreenState::saveProfile(const QString &userId, const QString &firstName, const QString &lastName,
                                        const QString &about, const QString &phone, const QString &email)
{
    if (const std::optional<qint64> id = QmlId::parse(userId))
        editProfile(*id, {firstName, lastName, about, phone, email});
}

QVariantMap AdminPanelScreenState::beginEdit(const QString &userId)
{
    // An unparsable id clears the editing user, so no earlier save can close the dialog; the
    // returned map is then empty.
    m_editingUserId = QmlId::parse(userId);
    return m_editingUserId ? profileOf(*m_editingUserId) : QVariantMap();
}

void AdminPanelScreenState::setCreateFields(const CreateFields &fields)
{
    // Takes the fields as given, with no validation; the error texts stay as they were until
    // validateCreate() runs.
    m_newUserId = fields.id;
    m_username = fields.username;
    m_password = fields.password;
    m_firstName = fields.firstName;
    m_lastName = fields.lastName;
    emit changed();
}

QCoro::Task<std::optional<QString>> AdminPanelScreenState::token()
{
    std::optional<QString> value;
    // Yields no value when no token is available; AdminRequests::send then throws before any
    // request goes out.
    value = co_await m_api.getAccessToken();
    co_return value;
}

QCoro::Task<void> AdminPanelScreenState::loadUsers()
{
    const QPointer<AdminPanelScreenState> self(this);
    // Loads overlap (each action reloads); an answer older than one already shown is dropped.
    const quint64 load = ++m_loadsStarted;
    m_isLoading = true;
    emit changed();
    try {
        std::optional<QString> bearer;
        bearer = co_await token();
        QJsonValue answer;
        answer = co_await AdminRequests::perRequest("GET", "/admin/users", bearer);
        // A non-array answer, including the null of an empty body, counts as a failure and keeps
        // the old list.
        if (!answer.isArray())
            throw AppError(u"the user list is not a list"_s);
        if (!self)
            co_return;
        // Example: loads 1 and 2 start; if 2 answers first it is applied and m_loadApplied becomes
        // 2, so the later answer of 1 fails this test and is dropped.
        if (load > m_loadApplied) {
            m_loadApplied = load;
            m_users = answer.toArray();
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        showSnack(u"Ошибка загрузки пользователей: "_s + errorTextForm(error));
    }
    // Only the newest load clears the flag, so it stays on while a later load is still running; a
    // failed newest load clears it too.
    if (load == m_loadsStarted)
        m_isLoading = false;
    emit changed();
}

QCoro::Task<void> AdminPanelScreenState::changeBlocked(qint64 userId, bool blocked)
{
    const QPointer<AdminPanelScreenState> self(this);
    try {
        std::optional<QString> bearer;
        bearer = co_await token();
        // The answer body is not used; success is any 2xx status.
        co_await AdminRequests::perRequest("POST", userPath(userId, blocked ? "block" : "unblock"), bearer);
        if (!self)
            co_return;
        showSnack(blocked ? u"Пользователь заблокирован"_s : u"Пользователь разблокирован"_s);
        // The reload is started without awaiting it, so this coroutine ends while the list is
        // fetched.
        loadUsers();
    } catch (const std::exception &error) {
        if (self)
            showSnack(u"Ошибка изменения статуса: "_s + errorTextForm(error));
    }
}

QCoro::Task<void> AdminPanelScreenState::changeAvatar(qint64 userId)
{
    const QPointer<AdminPanelScreenState> self(this);
    // The provider is captured before the picker opens; if it is destroyed meanwhile the QPointer
    // turns null and the upload is skipped.
    const QPointer<AuthProvider> auth = m_authProvider;
    std::optional<QString> path;
    path = co_await FilePicker::pickImage(u"avatar"_s);
    // A cancelled pick gives no path and skips the upload, but the list is still reloaded below
    // while the object lives.
    if (path && auth) {
        const bool updated = co_await auth->updateAvatarForUser(*path, userId);
        if (!updated && self)
            showSnack(u"Ошибка загрузки аватарки"_s, 4000);
    }
    if (self)
        loadUsers();
}

QCoro::Task<bool> AdminPanelScreenState::editProfile(qint64 userId, ProfileFields fields)
{
    const QPointer<AdminPanelScreenState> self(this);
    // All five fields are trimmed and always sent, in this order, so an emptied field goes out as
    // empty text.
    const QByteArray body = OrderedJson::object({{"first_name"_L1, fields.firstName.trimmed()},
                                                 {"last_name"_L1, fields.lastName.trimmed()},
                                                 {"about"_L1, fields.about.trimmed()},
                                                 {"phone"_L1, fields.phone.trimmed()},
                                                 {"email"_L1, fields.email.trimmed()}});
    try {
        std::optional<QString> bearer;
        bearer = co_await token();
        co_await AdminRequests::perRequest("PUT", userPath(userId, "profile"), bearer, body);
        if (!self)
            co_return true;
        // A late answer must not close the dialog opened meanwhile for someone else.
        if (m_editingUserId == userId)
            emit profileSaved();
        showSnack(u"Профиль успешно обновлен!"_s);
        loadUsers();
        co_return true;
    } catch (const std::exception &error) {
        if (self)
            showSnack(u"Ошибка обновления: "_s + errorTextForm(error));
    }
    // Reached only after a failure.
    co_return false;
}

bool AdminPanelScreenState::validateCreate()
{
    // All four checks run before the result is formed, so every field shows its error at once.
    m_newUserIdError = validateUserId(m_newUserId);
    m_usernameError = validateUsername(m_username);
    m_passwordError = validatePassword(m_password);
    m_firstNameError = validateFirstName(m_firstName);
    emit changed();
    return m_newUserIdError.isEmpty() && m_usernameError.isEmpty() && m_passwordError.isEmpty()
        && m_firstNameError.isEmpty();
}

QCoro::Task<void> AdminPanelScreenState::createUser()
{
    // A create already running, or a failed validation, ends here without a request.
    if (m_isCreating || !validateCreate())
        co_return;
    const QPointer<AdminPanelScreenState> self(this);
    // Each text is trimmed, matching validatePassword, which measures the trimmed password.
    QJsonObject members{{u"username"_s, m_username.trimmed()},
                        {u"password"_s, m_password.trimmed()},
                        {u"first_name"_s, m_firstName.trimmed()},
                        {u"last_name"_s, m_lastName.trimmed()}};
    // Sent only when given; a JSON integer keeps all 64 bits.
    if (!m_newUserId.trimmed().isEmpty())
        members.insert(u"id"_s, m_newUserId.trimmed().toLongLong());
    // The body is compact JSON; the id, when present, already passed validateUserId, so toLongLong
    // succeeds.
    const QByteArray body = QJsonDocument(members).toJson(QJsonDocument::Compact);
    m_isCreating = true;
    emit changed();
    try {
        std::optional<QString> bearer;
        bearer = co_await token();
        co_await AdminRequests::perRequest("POST", "/admin/users", bearer, body);
        if (self) {
            showSnack(u"Пользователь успешно создан!"_s);
            m_newUserId.clear();
            m_username.clear();
            m_password.clear();
            m_firstName.clear();
            m_lastName.clear();
            // Back to the first tab after success; the changed() below announces this together
            // with the cleared fields.
            m_currentTab = 0;
            loadUsers();
        }
    } catch (const std::exception &error) {
        if (self)
            showSnack(u"Ошибка создания: "_s + errorTextForm(error));
    }
    // The flag resets on success and failure alike, as long as the object lives.
    if (self) {
        m_isCreating = false;
        emit changed();
    }
}
