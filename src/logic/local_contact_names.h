#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The device-local first and last names the user gives another user: the preferences
// "firstname_" and "lastname_" followed by the user id. An empty text is a stored name too.
// changed() tells every open view at once: the chat list, an open conversation's header.
class LocalContactNames : public QObject
{
    Q_OBJECT
public:
    static LocalContactNames *instance();

    struct Names
    {
        std::optional<QString> first;
        std::optional<QString> last;
    };
    static QString firstNameKey(qint64 userId);
    static QString lastNameKey(qint64 userId);

    // Both stored values; none for each that is not stored or when there are no preferences.
    static Names read(qint64 userId);
    // Stores both trimmed, empty texts too; false when the preferences could not be written.
    bool save(qint64 userId, const QString &first, const QString &last);
    // Removes both; false when the preferences could not be written.
    bool reset(qint64 userId);

signals:
    void changed(qint64 userId);

private:
    using QObject::QObject;
};
