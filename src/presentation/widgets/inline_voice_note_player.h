#pragma once

#include "platform/media_playback.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>

#include <chrono>

// The state of a voice note played inside the message list: play/pause, the seek bar and the time
// as position over length. A note whose file is not on disk yet waits for it, looking every
// fileCheckInterval, and sets up its source as soon as it is there. The QML item around it
// (InlineVoiceNotePlayer.qml) only lays it out; every property notifies through changed().
class InlineVoiceNotePlayerState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The local path of the decrypted audio; empty while there is none.
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool isSettingUpSource READ isSettingUpSource NOTIFY changed)
    Q_PROPERTY(bool isSourceReady READ isSourceReady NOTIFY changed)
    // Milliseconds.
    Q_PROPERTY(qint64 duration READ duration NOTIFY changed)
    Q_PROPERTY(qint64 position READ position NOTIFY changed)
    Q_PROPERTY(bool hasValidDuration READ hasValidDuration NOTIFY changed)
    Q_PROPERTY(bool isFileAvailable READ isFileAvailable NOTIFY changed)
    // "Загрузка...", "Подготовка..." or position over length.
    Q_PROPERTY(QString label READ label NOTIFY changed)
    // The seek bar: its range and value in milliseconds, and whether it shows as live.
    Q_PROPERTY(double seekMaximum READ seekMaximum NOTIFY changed)
    Q_PROPERTY(double seekValue READ seekValue NOTIFY changed)
    Q_PROPERTY(bool seekActive READ seekActive NOTIFY changed)

public:
    explicit InlineVoiceNotePlayerState(QObject *parent = nullptr);
    ~InlineVoiceNotePlayerState() override;

    // How often a missing file is looked for; tests shorten it.
    std::chrono::milliseconds fileCheckInterval{250};

    void classBegin() override {}
    void componentComplete() override { start(); }
    // Subscribes to the player and sets up the source, or starts waiting for the file.
    void start();

    const QString &filePath() const { return m_filePath; }
    // Before start() the path is only kept; after it, a different path starts again from
    // "no file".
    void setFilePath(const QString &path);

    bool isPlaying() const { return m_isPlaying; }
    bool isSettingUpSource() const { return m_isSettingUpSource; }
    bool isSourceReady() const { return m_isSourceReady; }
    qint64 duration() const { return m_duration; }
    qint64 position() const { return m_position; }
    bool hasValidDuration() const { return m_duration >= 1; }
    bool isFileAvailable() const;
    QString label() const;
    double seekMaximum() const;
    double seekValue() const;
    bool seekActive() const;
    bool isWaitingForFile() const { return m_fileCheckTimer.isActive(); }

    // The play/pause button.
    Q_INVOKABLE void togglePlay();
    // The seek bar, while the length is known.
    Q_INVOKABLE void seek(double positionMs);

    // Whole minutes (not limited to 59), ":", and the seconds with two digits.
    static QString formatDuration(qint64 ms);

    // The player's reports. Public so that a table can feed reports the real player never
    // sends (a position past the end).
    void onPlayerReport(MediaPlayback::Report report);
    void onDurationReport(qint64 ms);
    void onPositionReport(qint64 ms);

    MediaPlayback &player() { return m_player; }

signals:
    void changed();

private:
    void initAudioListeners();
    QCoro::Task<void> checkAndSetupSource();
    // Never throws: a failure is logged and leaves the source not ready.
    QCoro::Task<void> setupSource(QString path);
    void startFileAvailabilityPolling();
    void onFileCheckTick();

    MediaPlayback m_player;
    QString m_filePath;
    bool m_isPlaying = false;
    bool m_isSettingUpSource = false;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    bool m_isSourceReady = false;
    // Running while the file is waited for; stopped is "none".
    QTimer m_fileCheckTimer;
    bool m_started = false;
};
