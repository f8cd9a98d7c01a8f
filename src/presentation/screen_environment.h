#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <optional>

class AuthProvider;
class ContactProvider;
class CryptoService;
class QObject;

// What the screens' state classes take from the application shell, which lives in the layer
// above them. The shell installs it once (installScreenEnvironment); tests install their own.
struct ScreenEnvironment
{
    // The process-wide id of the chat on screen.
    std::function<std::optional<qint64>()> activeChatId;
    std::function<void(std::optional<qint64>)> setActiveChatId;

    // The long-lived objects of the registry.
    std::function<AuthProvider *()> authProvider;
    std::function<ContactProvider *()> contactProvider;
    std::function<CryptoService *()> cryptoService;

    // The root navigator: its top page, and the top route replaced by another (with the page
    // transition); false when nothing was opened.
    std::function<QObject *()> currentPage;
    std::function<bool(const QString &route, const QVariantMap &properties)> replaceRoute;

    static ScreenEnvironment &current();
};
