#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class AuthProvider;
class Contact;
class ContactProvider;
class ContactRepository;
class CryptoService;
class LocalDbService;
class QObject;

// What the screens' state classes take from the application shell, which lives in the layer
// above them. The shell installs it once (installScreenEnvironment); tests install their own.
// A hook left empty means the shell has nothing to lend: the screens then do without.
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
    // A route about to open: its screen may compile meanwhile.
    std::function<void(const QString &route)> prepareRoute;
    // A page pushed on the root navigator; null when nothing was opened.
    std::function<QObject *(const QString &route, const QVariantMap &properties)> pushRoute;

    // The main window opens this chat as the chosen one (in either layout); the main window sets it
    // while it exists.
    std::function<void(const Contact &contact)> openChat;

    // The signed-in user's id (the account state's).
    std::function<std::optional<qint64>()> signedInUserId;
    std::function<std::shared_ptr<LocalDbService>()> localDb;
    // A new repository for a search; empty: one on a new ApiService.
    std::function<std::unique_ptr<ContactRepository>()> makeRepository;

    // Desktop notifications: show answers whether the server took it.
    std::function<QCoro::Task<bool>(qint64 id, QString title, QString body, QString payload)> showNotification;
    std::function<void(qint64 id)> cancelNotification;

    static ScreenEnvironment &current();
};
