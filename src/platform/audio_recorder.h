#pragma once

#include <QCoro/QCoroTask>
#include <QMediaFormat>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

// Voice recording from the system's microphone: AAC-LC in an MPEG-4 file, 128 kbit/s, 44100 Hz,
// two channels, through Qt Multimedia's GStreamer back end.
//
// What that back end does here shapes this class: a recorder records well once only (a second
// recording with the same recorder writes nothing), so each recording gets a fresh capture set,
// made at the start: a set captures from the moment it exists, so one made ahead would keep the
// microphone open (and one made while the previous one is torn down now and then never delivers).
// A recording has begun only once the recorder reports its first duration (started()). Under load
// a capture set now and then never delivers at all, however long it is given, while one that
// delivers does so within a few hundred milliseconds: a set silent past silenceLimit is torn down
// and, once it is gone, made again, up to silentRestarts times.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    // What a stopped recording left.
    struct Outcome
    {
        QString path;          // where the recorder wrote, which may differ from the path asked for
        qint64 durationMs = 0; // the last duration the recorder reported
        QString errorText;     // the recorder's failure; empty when none
    };

    explicit AudioRecorder(QObject *parent = nullptr);
    ~AudioRecorder() override;

    // A microphone exists (Qt 6.4 has no permission request of its own).
    bool hasPermission() const;
    // Starts recording to the path. Throws AppError without a microphone, or when the sound
    // system has no encoder for mediaFormat (it would write another format under the name).
    void start(const QString &path);
    bool isRecording() const { return m_active != nullptr || m_restarting; }
    // Ends the recording under way; an empty outcome when none runs.
    QCoro::Task<Outcome> stop();

    // The file format and codec of a recording: MPEG-4 audio with AAC.
    QMediaFormat mediaFormat = defaultFormat();
    static QMediaFormat defaultFormat();

    // How long stop() waits for the recorder to finish its file.
    std::chrono::milliseconds stopLimit{3000};
    // How long a start may stay silent before its capture set is made again, and how often.
    std::chrono::milliseconds silenceLimit{1000};
    int silentRestarts = 4;

signals:
    // The first duration report of the recording under way: sound is being recorded.
    void started();
    // The recorder failed during the recording under way (a device error, an encoder missing).
    void failed(const QString &errorText);
    // A silent capture set was torn down; the next is made once it is gone.
    void restarting();

private:
    struct CaptureSet;
    std::unique_ptr<CaptureSet> makeCaptureSet();
    // Deleted from the event loop; whenGone runs once it is.
    static void dispose(std::unique_ptr<CaptureSet> set, std::function<void()> whenGone = {});
    // Records to m_path with a fresh capture set; false (the set disposed) when the recorder
    // failed at once.
    bool record(QString *errorText);
    void onSilence();
    void restart();

    std::unique_ptr<CaptureSet> m_active;
    QString m_path;
    QTimer m_silence;
    int m_restarts = 0;
    // Between a silent set's teardown and its successor's start.
    bool m_restarting = false;
};
