#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QVariant>

#include <chrono>
#include <optional>

// The first screen: an animated logo and a status line while it signs in with the stored
// tokens, connects the real-time socket (retrying without limit) and checks the account; then
// it replaces itself by sign-in, account setup, key recovery or the main window. After opening
// the main window it loads the chat list once and fills the chat-key caches in the background.
class SplashScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Opacity of the whole content: 0 to 1 over 800 ms, easing in.
    Q_PROPERTY(qreal fadeValue READ fadeValue NOTIFY animationChanged)
    // Scale of the logo: 1.0 to 1.15 and back, 1200 ms each way, for ever.
    Q_PROPERTY(qreal pulseValue READ pulseValue NOTIFY animationChanged)
    // null while there is no status
    Q_PROPERTY(QVariant statusText READ statusTextValue NOTIFY statusChanged)
    // The status line cross-fades: the new text comes in as the old one goes (both "" for none).
    Q_PROPERTY(QString incomingStatus READ incomingStatus NOTIFY statusChanged)
    Q_PROPERTY(QString outgoingStatus READ outgoingStatus NOTIFY statusChanged)
    Q_PROPERTY(qreal statusBlend READ statusBlend NOTIFY statusBlendChanged)

public:
    // It lives inside its page: the splash counts as on screen while that page is the top route.
    explicit SplashScreenState(QObject *parent = nullptr);
    ~SplashScreenState() override;

    // Every delay of the sequence; tests shorten them.
    struct Delays
    {
        std::chrono::milliseconds loginErrorShown{std::chrono::seconds(3)};
        std::chrono::milliseconds reconnect{std::chrono::seconds(2)};
        // The warm-up's longest stretch of chat-key work between two turns of the event loop.
        std::chrono::milliseconds keySlice{4};
    };
    Delays delays;

    static constexpr int fadeDuration = 800;
    static constexpr int pulseDuration = 1200;
    static constexpr int statusFadeDuration = 300;

    void classBegin() override {}
    void componentComplete() override { start(); }

    // Starts the animations' time and, on the next turn of the event loop (once the navigator
    // has named the page), the start-up sequence.
    void start();

    qreal fadeValue() const { return m_fadeValue; }
    qreal pulseValue() const { return m_pulseValue; }
    const std::optional<QString> &statusText() const { return m_statusText; }
    QVariant statusTextValue() const;
    QString incomingStatus() const { return m_statusText.value_or(QString()); }
    QString outgoingStatus() const { return m_outgoingStatus; }
    qreal statusBlend() const { return m_statusBlend; }

    // The fade, the pulse and the status line's cross-fade as of now; the view calls it for each
    // frame it is about to draw, at the pace of its frames.
    Q_INVOKABLE void advance();

    // The own private key's letters and digits, at most the first 16: the chat-key entries of
    // protected storage carry it so that a new key no longer finds the old entries.
    static QString fingerprint(const QString &privateKey);

    // The user of the clicked notification that is to open, read from the launch data, which
    // is removed in every case.
    static std::optional<qint64> getTargetChatId();

signals:
    void animationChanged();
    void statusChanged();
    void statusBlendChanged();

private:
    QCoro::Task<void> initializeApp();
    void loadContactsAndNavigate(std::optional<qint64> userId);
    bool isOnScreen() const;
    // Replaces the splash's route, only while the splash is on screen.
    bool navigateTo(const QString &route, const QVariantMap &properties = {});
    // False, changing nothing, once the splash is no longer on screen.
    bool setStatus(const std::optional<QString> &text);
    // Shows the attempt that failed and waits before the next; false once the splash is gone.
    QCoro::Task<bool> waitToRetry(int attempt);

    // From start: the time of the fade, the pulse and each status change's cross-fade.
    QElapsedTimer m_clock;
    QEasingCurve m_easeIn;
    QEasingCurve m_easeInOut;
    int m_statusChangedAt = 0;
    qreal m_fadeValue = 0.0;
    qreal m_pulseValue = 1.0;
    std::optional<QString> m_statusText;
    QString m_outgoingStatus;
    qreal m_statusBlend = 1.0;
    bool m_started = false;
};
