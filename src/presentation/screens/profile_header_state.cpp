/*
 * Derives the profile header's texts and avatar from an AuthProvider and re-emits the provider's
 * changed() as its own. Each getter falls back to empty text, initials or an invalid value when
 * there is no provider. layoutDone reports the list height through heightMeasured. Once the avatar
 * has been toggled, it repeats the last height measured before that instead of a new one.
 */
#include "presentation/screens/profile_header_state.h"

#include "presentation/widgets/avatar_image_cache.h"
#include "presentation/widgets/local_image.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

ProfileHeaderState::ProfileHeaderState(QObject *parent) : QObject(parent) {}

void ProfileHeaderState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    // The old provider's connections to this object are dropped first, so a replaced provider no
    // longer triggers changed().
    if (m_authProvider)
        disconnect(m_authProvider, nullptr, this, nullptr);
    m_authProvider = authProvider;
    if (m_authProvider)
        connect(m_authProvider, &AuthProvider::changed, this, &ProfileHeaderState::changed);
    emit changed();
}

void ProfileHeaderState::setMeasuresHeight(bool measures)
{
    if (measures == m_measuresHeight)
        return;
    m_measuresHeight = measures;
    emit changed();
}

QString ProfileHeaderState::fullName() const
{
    if (!m_authProvider)
        return QString();
    // A missing first or last name leaves a lone space, which trimmed() removes. A first name
    // alone gives just that name; both missing give an empty string.
    return QString(m_authProvider->firstName().value_or(QString()) + u' ' +
                   m_authProvider->lastName().value_or(QString()))
        .trimmed();
}

QString ProfileHeaderState::usernameLine() const
{
    const QString name = m_authProvider ? m_authProvider->username().value_or(QString()) : QString();
    return name.isEmpty() ? QString() : u"@"_s + name;
}

QString ProfileHeaderState::initials() const
{
    // Without a provider the name "User" is used, which gives "U".
    return initialsOf(m_authProvider ? m_authProvider->displayName() : u"User"_s);
}

QString ProfileHeaderState::initialsOf(const QString &displayName)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    // For example, "  anna maria  smith " splits into three words; only the first two count,
    // giving "AM". A blank name gives no words and so "U".
    const QStringList words = displayName.trimmed().split(blanks, Qt::SkipEmptyParts);
    QString initials;
    for (const QString &word : words.mid(0, 2)) {
        // A letter outside the basic plane is two code units.
        const qsizetype length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        initials += word.left(length).toUpper();
    }
    return initials.isEmpty() ? u"U"_s : initials;
}

ProfileHeaderState::AvatarKind ProfileHeaderState::avatarKind() const
{
    if (!m_authProvider)
        return AvatarKind::InitialsAvatar;
    const std::optional<QString> &url = m_authProvider->avatarUrl();
    // A fetchable URL wins over a local file. A URL the cache cannot fetch falls through to the
    // file path.
    if (url && AvatarImageCache::isFetchable(QUrl(*url)))
        return AvatarKind::NetworkAvatar;
    const std::optional<QString> &path = m_authProvider->avatarPath();
    if (path && !path->isEmpty())
        return AvatarKind::FileAvatar;
    return AvatarKind::InitialsAvatar;
}

QString ProfileHeaderState::avatarUrl() const
{
    // avatarKind has already checked both the provider and the value, and the dereference relies
    // on that.
    return avatarKind() == AvatarKind::NetworkAvatar ? *m_authProvider->avatarUrl() : QString();
}

QUrl ProfileHeaderState::avatarFile() const
{
    return avatarKind() == AvatarKind::FileAvatar ? localImageUrl(*m_authProvider->avatarPath()) : QUrl();
}

void ProfileHeaderState::toggleAvatar()
{
    m_isAvatarExpanded = !m_isAvatarExpanded;
    // The toggled flag is never reset, so from now on layoutDone only repeats the cached height.
    m_avatarToggled = true;
    emit changed();
}

void ProfileHeaderState::layoutDone(double listHeight)
{
    // Only a header set to measure reports heights.
    if (!m_measuresHeight)
        return;
    if (m_avatarToggled) {
        // If the avatar was toggled before any measurement, nothing is reported.
        if (m_cachedHeight)
            emit heightMeasured(*m_cachedHeight);
        return;
    }
    // The first page of a dialog has no bar of its own: the list is all there is to hold.
    m_cachedHeight = listHeight;
    emit heightMeasured(*m_cachedHeight);
}

QVariant ProfileHeaderState::userIdValue() const
{
    const std::optional<qint64> id = m_authProvider ? m_authProvider->userId() : std::nullopt;
    // A missing id gives an invalid QVariant, which QML sees as undefined.
    return id ? QVariant(*id) : QVariant();
}
