#pragma once

#include "platform/file_picker.h"

#include <QDBusConnection>

// The desktop's own file dialog, asked for through its portal (org.freedesktop.portal.FileChooser
// on the session bus): the desktop shows it in its own look and language.
class PortalFilePicker : public FilePicker
{
public:
    explicit PortalFilePicker(QDBusConnection bus = QDBusConnection::sessionBus());

    static inline const QString serviceName = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.portal.FileChooser");

    // The bus has a portal running or one it starts on demand.
    static bool available(const QDBusConnection &bus = QDBusConnection::sessionBus());

    // "Изображения (*.png *.jpg)" as the portal's filter: a name and its glob patterns.
    struct Filter
    {
        QString name;
        QStringList globs;
        bool operator==(const Filter &) const = default;
    };
    static QList<Filter> portalFilters(const QStringList &nameFilters);

    QCoro::Task<std::optional<QString>> pickFile(Request request) override;

private:
    QDBusConnection m_bus;
};
