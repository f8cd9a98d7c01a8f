#pragma once

#include "presentation/screens/profile_header_state.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

// The own-profile card: the profile header, the three action buttons and the data rows, each of
// which copies its value.
class MyProfileScreenState : public ProfileHeaderState
{
    Q_OBJECT
    QML_ELEMENT
    // {label, value, icon, copyable}, top to bottom
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY changed)

public:
    struct InfoRow
    {
        QString label;
        QString icon;
        QString value; // empty: "Не указано", and a tap does nothing
    };

    explicit MyProfileScreenState(QObject *parent = nullptr);

    // The full name, else "Имя не указано".
    QString nameLine() const override;
    QList<InfoRow> rows() const;
    QVariantList infoRows() const;

    // Puts the row's value on the clipboard and says so for 2 seconds; a row without one is
    // left alone.
    Q_INVOKABLE void copyRow(int index);

    // "Поставить фото": one image from the picker becomes the avatar.
    Q_INVOKABLE void pickAvatar();
    QCoro::Task<void> runPickAvatar();
};
