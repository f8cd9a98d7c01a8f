#pragma once

#include <QString>

// Every key of the protected storage. No other file spells one out.
namespace StorageKeys {

inline const QString accessToken = QStringLiteral("access_token"); // JWT
inline const QString refreshToken = QStringLiteral("refresh_token");
inline const QString userId = QStringLiteral("user_id");           // decimal, as the service sent it
inline const QString privateKey = QStringLiteral("private_key");   // Base64 of the X25519 private key
inline const QString avatarPath = QStringLiteral("avatar_path");   // local path of the own avatar
inline const QString themeMode = QStringLiteral("theme_mode");     // "dark" or "light"
inline const QString accentColor = QStringLiteral("accent_color"); // 32-bit ARGB in decimal
inline const QString wallpaperPath = QStringLiteral("wallpaper_path");

// Cached chat keys: prefix + fingerprint of the own private key + "_" + contact user id.
inline const QString contactSharedKeyPrefix = QStringLiteral("contact_shared_key_"); // Base64 chat key
inline const QString contactPublicKeyPrefix = QStringLiteral("contact_public_key_"); // its public key

inline QString contactSharedKey(const QString &fingerprint, qint64 contactId)
{
    return contactSharedKeyPrefix + fingerprint + u'_' + QString::number(contactId);
}

inline QString contactPublicKey(const QString &fingerprint, qint64 contactId)
{
    return contactPublicKeyPrefix + fingerprint + u'_' + QString::number(contactId);
}

} // namespace StorageKeys
