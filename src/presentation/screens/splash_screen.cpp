#include "presentation/screens/splash_screen.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/notification_payload.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "domain/services/crypto_service.h"
#include "logic/auth_provider.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

QString connectingStatus(int attempt)
{
    return u"Соединение... (попытка "_s + QString::number(attempt) + u')';
}

QEasingCurve cubic(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

// Nobody waits for these writes. All are asked at once, in their order, so that the warm-up's
// entries reach the file in one save.
QCoro::Task<void> storeChatKeys(std::shared_ptr<ProtectedStorage> storage, QList<std::pair<QString, QString>> entries)
{
    std::vector<QCoro::Task<void>> written;
    written.reserve(size_t(entries.size()));
    for (const auto &[name, value] : entries)
        written.push_back(storage->write(name, value));
    try {
        for (QCoro::Task<void> &write : written)
            co_await std::move(write);
    } catch (const std::exception &e) {
        log(u"Ошибка при фоновой загрузке контактов или ключей: "_s + failureText(e));
    }
}

// Resumes once a frame that began after the call is on screen, or after `limit`; at once when no
// window is shown.
QCoro::Task<void> nextFrameShown(std::chrono::milliseconds limit)
{
    QQuickWindow *window = nullptr;
    for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(candidate); quick && quick->isExposed()) {
            window = quick;
            break;
        }
    }
    if (!window)
        co_return;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limit);
    // A frame being drawn now may not hold what was just made: only one synchronised after now
    // does. Noted on the render thread, acted on here.
    struct Seen
    {
        std::atomic<bool> synchronised = false;
        std::atomic<bool> shown = false;
    };
    const auto seen = std::make_shared<Seen>();
    QObject watch;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, &watch, [seen] { seen->synchronised = true; },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &watch, [seen] { seen->shown = seen->synchronised.load(); },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &watch,
        [seen, &wake] {
            if (seen->shown)
                wake.start(0);
        },
        Qt::QueuedConnection);
    window->update();
    co_await wake;
}

// The chat list without preview decryption, then every contact's chat key into the caches:
// from protected storage while the contact's public key is the one it was derived from,
// otherwise derived again and stored. It outlives the splash, but not the session.
QCoro::Task<void> warmUp(ContactProvider *contacts, CryptoService *crypto, std::optional<qint64> userId,
                         std::chrono::milliseconds keySlice)
{
    const SessionGeneration session;
    std::shared_ptr<ProtectedStorage> storage;
    // The derived keys' entries, stored once the keys are all in the caches: the loop takes turns
    // of the event loop, and writes asked across them would each start a save of their own.
    QList<std::pair<QString, QString>> derived;
    // Keys go to the provider a slice at a time: one notification each, not one per contact.
    QList<ContactProvider::SharedKey> ready;
    try {
        contacts->setCurrentUserId(userId);
        co_await contacts->loadContacts(false);
        session.ensureCurrent();
        // The list's first frame goes first: the keys take turns of the interface thread it needs.
        co_await nextFrameShown(std::chrono::milliseconds(200));
        session.ensureCurrent();
        const std::optional<QString> privateKey = co_await crypto->getPrivateKey();
        session.ensureCurrent();
        if (!privateKey)
            co_return;
        const QString fingerprint = SplashScreenState::fingerprint(*privateKey);
        const QList<Contact> list = contacts->contacts();
        storage = ProtectedStorage::instance();
        // Every contact's two entries from one read of the whole store.
        const QMap<QString, QString> stored = co_await storage->readAll();
        session.ensureCurrent();
        const auto entry = [&stored](const QString &name) -> std::optional<QString> {
            const auto it = stored.constFind(name);
            return it == stored.constEnd() ? std::nullopt : std::optional<QString>(*it);
        };
        // Deriving a thousand keys holds the interface thread for long: the list's frame and what
        // the network brings get a turn between slices.
        QElapsedTimer slice;
        slice.start();
        for (const Contact &contact : list) {
            if (slice.elapsed() >= keySlice.count()) {
                contacts->setSharedKeys(std::exchange(ready, {}));
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                session.ensureCurrent();
                slice.restart();
            }
            const QString sharedKeyName = StorageKeys::contactSharedKey(fingerprint, contact.id());
            const QString publicKeyName = StorageKeys::contactPublicKey(fingerprint, contact.id());
            const std::optional<QString> storedKey = entry(sharedKeyName);
            const std::optional<QString> storedPublicKey = entry(publicKeyName);
            if (storedKey && storedPublicKey == contact.publicKey()) {
                const auto decoded =
                    QByteArray::fromBase64Encoding(storedKey->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    throw AppError(u"FormatException: Invalid base64 chat key"_s);
                ready.append({contact.id(), *decoded, contact.publicKey()});
                continue;
            }
            if (!contact.publicKey())
                continue;
            const QString publicKey = *contact.publicKey();
            const QByteArray chatKey = co_await crypto->deriveSharedSecret(*privateKey, publicKey, contact.id());
            session.ensureCurrent();
            ready.append({contact.id(), chatKey, publicKey});
            derived.append({sharedKeyName, QString::fromLatin1(chatKey.toBase64())});
            derived.append({publicKeyName, publicKey});
        }
    } catch (const std::exception &e) {
        log(u"Ошибка при фоновой загрузке контактов или ключей: "_s + failureText(e));
    }
    // Keys found before a failure are handed over and stored too, unless the session they belong
    // to has ended.
    if (session.isCurrent())
        contacts->setSharedKeys(std::move(ready));
    if (storage && !derived.isEmpty() && session.isCurrent())
        storeChatKeys(storage, std::move(derived));
}

} // namespace

SplashScreenState::SplashScreenState(QObject *parent)
    : QObject(parent), m_easeIn(cubic(0.42, 0.0, 1.0, 1.0)), m_easeInOut(cubic(0.42, 0.0, 0.58, 1.0))
{
}

SplashScreenState::~SplashScreenState() = default;

void SplashScreenState::start()
{
    if (m_started)
        return;
    m_started = true;
    m_clock.start();
    QTimer::singleShot(0, this, [this] { initializeApp(); });
}

void SplashScreenState::advance()
{
    if (!m_clock.isValid())
        return;
    const int now = int(m_clock.elapsed());
    m_fadeValue = now >= fadeDuration ? 1.0 : m_easeIn.valueForProgress(qreal(now) / fadeDuration);
    // One loop runs forward and then back; the curve applies to both halves alike.
    const qreal loop = qreal(now % (2 * pulseDuration)) / pulseDuration;
    m_pulseValue = 1.0 + 0.15 * m_easeInOut.valueForProgress(loop <= 1.0 ? loop : 2.0 - loop);
    emit animationChanged();
    if (m_statusBlend < 1.0) {
        m_statusBlend = std::min(1.0, qreal(now - m_statusChangedAt) / statusFadeDuration);
        emit statusBlendChanged();
    }
}

QVariant SplashScreenState::statusTextValue() const
{
    return m_statusText ? QVariant(*m_statusText) : QVariant::fromValue(nullptr);
}

bool SplashScreenState::isOnScreen() const
{
    // The state sits somewhere inside its page (a Page puts it in its content item).
    const auto &currentPage = ScreenEnvironment::current().currentPage;
    const QObject *current = currentPage ? currentPage() : nullptr;
    if (!current)
        return false;
    for (const QObject *o = parent(); o;) {
        if (o == current)
            return true;
        const auto *item = qobject_cast<const QQuickItem *>(o);
        o = item && item->parentItem() ? item->parentItem() : o->parent();
    }
    return false;
}

QCoro::Task<bool> SplashScreenState::waitToRetry(int attempt)
{
    const QPointer<SplashScreenState> self(this);
    if (!setStatus(connectingStatus(attempt)))
        co_return false;
    co_await QCoro::sleepFor(delays.reconnect);
    co_return !self.isNull();
}

bool SplashScreenState::setStatus(const std::optional<QString> &text)
{
    if (!isOnScreen())
        return false;
    if (text == m_statusText)
        return true;
    m_outgoingStatus = m_statusText.value_or(QString());
    m_statusText = text;
    m_statusBlend = 0.0;
    m_statusChangedAt = m_clock.isValid() ? int(m_clock.elapsed()) : 0;
    emit statusChanged();
    emit statusBlendChanged();
    return true;
}

bool SplashScreenState::navigateTo(const QString &route, const QVariantMap &properties)
{
    if (!isOnScreen())
        return false;
    return ScreenEnvironment::current().replaceRoute(route, properties);
}

QCoro::Task<void> SplashScreenState::initializeApp()
{
    QPointer<SplashScreenState> self(this);
    if (!setStatus(u"Подключение..."_s))
        co_return;
    // Every route from here ends at the chat list; it compiles on the loader's thread while the
    // first frame and the sign-in run, so that opening it does not wait for the compiler.
    if (const auto &prepare = ScreenEnvironment::current().prepareRoute)
        prepare(u"/contacts"_s);
    AuthProvider *auth = ScreenEnvironment::current().authProvider();

    bool signedIn = false;
    std::optional<QString> signInError;
    for (int attempt = 1;; ++attempt) {
        try {
            signedIn = co_await auth->tryAutoLogin();
        } catch (const std::exception &e) {
            signInError = failureText(e).replace(u"Exception: "_s, QString());
        }
        if (!self)
            co_return;
        if (signInError || signedIn || !auth->autoLoginWentUnanswered())
            break;
        // No answer is no refusal: the stored session may well be good, so the service is waited
        // for as the socket is below, not the user sent to sign in again (offline, with a TOTP).
        if (!co_await waitToRetry(attempt))
            co_return;
    }
    if (signInError) {
        if (!setStatus(u"Ошибка входа: "_s + *signInError))
            co_return;
        co_await QCoro::sleepFor(delays.loginErrorShown);
        if (self)
            navigateTo(u"/login"_s);
        co_return;
    }
    if (!signedIn) {
        navigateTo(u"/login"_s);
        co_return;
    }
    if (!setStatus(u"Аутентификация..."_s))
        co_return;
    for (int attempt = 1;; ++attempt) {
        bool connected = false;
        try {
            co_await auth->initRealtime();
            connected = true;
        } catch (const std::exception &) {
            // Only the attempt number is shown.
        }
        if (!self)
            co_return;
        if (connected)
            break;
        if (!co_await waitToRetry(attempt))
            co_return;
    }

    if (!setStatus(u"Загрузка профиля..."_s))
        co_return;
    co_await auth->refreshMe();
    if (!self)
        co_return;

    if (auth->needsAccountSetup()) {
        navigateTo(u"/account-setup"_s);
    } else if (auth->needsKeyRecovery()) {
        navigateTo(u"/key-recovery"_s);
    } else if (setStatus(u"Загрузка контактов..."_s)) {
        loadContactsAndNavigate(auth->userId());
    }
}

void SplashScreenState::loadContactsAndNavigate(std::optional<qint64> userId)
{
    ContactProvider *contacts = ScreenEnvironment::current().contactProvider();
    CryptoService *crypto = ScreenEnvironment::current().cryptoService();
    const std::optional<qint64> target = getTargetChatId();
    const auto open = [this, target] {
        navigateTo(u"/contacts"_s,
                   {{u"targetChatId"_s, target ? QVariant(*target) : QVariant::fromValue(nullptr)}});
    };
    // The warm-up runs up to its chat-list request, and the window is built on the next turn of
    // the event loop, after the network manager's queued start of that request: the list is then
    // on its way while the page is made. The window still opens before the list is shown.
    warmUp(contacts, crypto, userId, delays.keySlice);
    QMetaObject::invokeMethod(this, open, Qt::QueuedConnection);
}

std::optional<qint64> SplashScreenState::getTargetChatId()
{
    std::optional<qint64> target;
    try {
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        try {
            if (const std::optional<QString> data = preferences->getString(NotificationPayload::launchDataKey)) {
                QString error;
                const std::optional<QJsonObject> payload = NotificationPayload::decodeObject(*data, &error);
                if (!payload)
                    throw AppError(error);
                target = NotificationPayload::senderIdOf(*payload).id;
            }
        } catch (const std::exception &e) {
            log(u"Error parsing saved notification data: "_s + failureText(e));
        }
        preferences->remove(NotificationPayload::launchDataKey);
    } catch (const std::exception &e) {
        log(u"Error parsing saved notification data: "_s + failureText(e));
    }
    return target;
}

QString SplashScreenState::fingerprint(const QString &privateKey)
{
    QString kept;
    for (const QChar c : privateKey) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            kept.append(c);
        if (kept.size() == 16)
            break;
    }
    return kept;
}
