/*
 * Supplies the own-profile card with rows that are rebuilt from the AuthProvider on every call,
 * and handles copying a row and choosing a new avatar. infoRows and copyRow both go through
 * rows(), so an index taken from the QML list names the same row that is copied.
 */
#include "presentation/screens/my_profile_screen.h"

#include "platform/file_picker.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

MyProfileScreenState::MyProfileScreenState(QObject *parent) : ProfileHeaderState(parent) {}

QString MyProfileScreenState::nameLine() const
{
    const QString full = fullName();
    return full.isEmpty() ? u"Имя не указано"_s : full;
}

QList<MyProfileScreenState::InfoRow> MyProfileScreenState::rows() const
{
    const AuthProvider *auth = m_authProvider;
    // Reads an optional text field through a member-function pointer. A missing provider or value
    // gives an empty string, which the card shows as not set.
    const auto text = [auth](const std::optional<QString> &(AuthProvider::*field)() const) {
        return auth ? (auth->*field)().value_or(QString()) : QString();
    };
    const std::optional<qint64> id = auth ? auth->userId() : std::nullopt;
    // An absent key is shown as a fixed text rather than left empty, so this row is always marked
    // copyable.
    const std::optional<QString> key = auth ? auth->publicKey() : std::nullopt;
    return {
        {u"ID пользователя"_s, u"badge"_s, id ? QString::number(*id) : QString()},
        {u"О себе"_s, u"info"_s, text(&AuthProvider::about)},
        {u"Номер телефона"_s, u"phone"_s, text(&AuthProvider::phone)},
        {u"Электронная почта"_s, u"email"_s, text(&AuthProvider::email)},
        {u"Публичный E2EE ключ"_s, u"key"_s, key ? *key : u"Отсутствует"_s},
    };
}

QVariantList MyProfileScreenState::infoRows() const
{
    QVariantList list;
    for (const InfoRow &row : rows()) {
        // The not-set text replaces empty values only in this list; copyable is decided from the
        // raw value.
        list.append(QVariantMap{{u"label"_s, row.label},
                                {u"icon"_s, row.icon},
                                {u"value"_s, row.value.isEmpty() ? u"Не указано"_s : row.value},
                                {u"copyable"_s, !row.value.isEmpty()}});
    }
    return list;
}

void MyProfileScreenState::copyRow(int index)
{
    const QList<InfoRow> all = rows();
    // Negative or out-of-range indexes and empty values are ignored.
    if (index < 0 || index >= all.size() || all[index].value.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(all[index].value);
    SnackBarQueue::instance()->show(all[index].label + u" скопирован в буфер обмена"_s, 2000);
}

void MyProfileScreenState::pickAvatar()
{
    // The task starts without being awaited, so the QML call returns at once.
    runPickAvatar();
}

QCoro::Task<void> MyProfileScreenState::runPickAvatar()
{
    const QPointer<MyProfileScreenState> self(this);
    const std::optional<QString> path = co_await FilePicker::pickImage(u"avatar"_s);
    // The screen may close while the picker is open, which the QPointer detects. A cancelled pick
    // gives no path.
    if (!self || !path || !m_authProvider)
        co_return;
    // The provider is held by its own QPointer across the upload. The error is shown only while
    // the screen still exists.
    const QPointer<AuthProvider> auth = m_authProvider;
    const bool updated = co_await auth->updateAvatar(*path);
    if (!updated && self)
        SnackBarQueue::instance()->show(u"Ошибка загрузки аватарки"_s, 4000);
}
