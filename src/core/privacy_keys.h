#pragma once

#include <QString>
#include <QStringList>

// The preferences that mirror the service's privacy switches on this device; a missing one means
// the data is shown.
namespace PrivacyKeys {

inline const QString showEmail = QStringLiteral("privacy_show_email");
inline const QString showPhone = QStringLiteral("privacy_show_phone");
inline const QString showAvatar = QStringLiteral("privacy_show_avatar");
inline const QString showAbout = QStringLiteral("privacy_show_about");
inline const QString showLastOnline = QStringLiteral("privacy_show_last_online");

// In the order they are written.
inline const QStringList all{showEmail, showPhone, showAvatar, showAbout, showLastOnline};

} // namespace PrivacyKeys
