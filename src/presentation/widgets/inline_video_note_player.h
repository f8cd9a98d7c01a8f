#pragma once

#include "platform/media_playback.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// The path of the video note that was started last and has not stopped, or empty for none: one
// value for the whole process, shared by every video note and every video-note preview.
class ActiveVideoPathNotifier : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    // No default constructor: QML must take the instance from create(), or a note's preview and
    // its player would follow two different values.
    explicit ActiveVideoPathNotifier(QObject *parent) : QObject(parent) {}
    static ActiveVideoPathNotifier *instance();
    static ActiveVideoPathNotifier *create(QQmlEngine *, QJSEngine *);

    const QString &value() const { return m_value; }
    // Notifies only when the value changes.
    void setValue(const QString &path);

signals:
    void valueChanged();

private:
    QString m_value;
};

// The state of a round video note in the message list. Its playback is set up a little after it
// is first shown, staggered by its path so that notes shown together do not open their files at
// once; a tap plays it in a loop and enlarges it, and starting one note pauses every other. A
// note that cannot be played shows the fallback tile instead (InlineVideoInitErrorFallback.qml).
class InlineVideoNotePlayerState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString videoPath READ videoPath WRITE setVideoPath NOTIFY changed)
    // The item that shows the pictures (a VideoOutput).
    Q_PROPERTY(QObject *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY changed)
    Q_PROPERTY(bool hasInitError READ hasInitError NOTIFY changed)
    Q_PROPERTY(QString initError READ initErrorText NOTIFY changed)
    // A controller exists and has loaded its file.
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    // Position over length, 0 while the length is unknown.
    Q_PROPERTY(double progress READ progress NOTIFY changed)

public:
    explicit InlineVideoNotePlayerState(QObject *parent = nullptr);
    ~InlineVideoNotePlayerState() override;

    // The stagger of the first set-up: first, plus (hash of the path modulo 6) times step.
    struct Delays
    {
        std::chrono::milliseconds first{200};
        std::chrono::milliseconds step{150};
    };
    Delays delays;
    static std::chrono::milliseconds initDelay(const QString &path, const Delays &delays);
    // The step (0 to 5) a path falls on; stable across runs.
    static int staggerStep(const QString &path);

    static ActiveVideoPathNotifier *activeVideoPathNotifier() { return ActiveVideoPathNotifier::instance(); }

    void classBegin() override {}
    void componentComplete() override { start(); }
    // Listens to the process's active note and schedules the staggered set-up.
    void start();

    const QString &videoPath() const { return m_videoPath; }
    void setVideoPath(const QString &path);
    QObject *videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject *output);

    bool isActive() const { return m_isActive; }
    bool isInitializing() const { return m_isInitializing; }
    bool hasInitError() const { return m_initError.has_value(); }
    QString initErrorText() const { return m_initError.value_or(QString()); }
    bool isInitialized() const { return m_controller && m_controller->isInitialized(); }
    bool isPlaying() const { return m_controller && m_controller->isPlaying(); }
    double progress() const;
    // Whether the staggered set-up is still to come.
    bool isWaitingToInitialize() const { return m_initTimer.isActive(); }

    // A tap on the video.
    Q_INVOKABLE void togglePlay();

    MediaPlayback *controller() const { return m_controller.get(); }
    // How many set-ups started; tests tell a kept controller from a new one.
    int initCount() const { return m_initCount; }

signals:
    void changed();

private:
    void initVideoWithDelay();
    QCoro::Task<void> initVideo();
    void videoListener();
    void onActiveVideoChanged();
    // Stops listening to the controller and releases it.
    void detachController();
    // Gives the controller the video output, once a released one has let go of it.
    void attachVideoOutput();
    bool keepsControllerFor(const QString &newPath) const;

    std::unique_ptr<MediaPlayback> m_controller;
    bool m_isActive = false;
    std::optional<QString> m_initError;
    bool m_isInitializing = false;
    bool m_wasPlaying = false;

    QString m_videoPath;
    QPointer<QObject> m_videoOutput;
    QTimer m_initTimer;
    // A released controller that still holds the video output, until it is destroyed.
    QPointer<MediaPlayback> m_leaving;
    // Counts set-ups; one that ends after another began changes nothing.
    quint64 m_generation = 0;
    int m_initCount = 0;
    bool m_started = false;
};
