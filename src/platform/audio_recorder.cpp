/*
 * Records the microphone with a capture set made fresh for each attempt and held in m_active.
 * record() arms the single-shot silence timer, and the active set's first positive duration stops
 * it and emits started(). If the timer fires first, onSilence() stops that set, passes it to
 * dispose() and records again only once the set is deleted. stop() waits up to stopLimit and
 * gathers the path, duration and error into an Outcome.
 */
#include "platform/audio_recorder.h"

#include "core/app_error.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QDebug>
#include <QFile>
#include <QCoro/QCoroSignal>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

using namespace Qt::StringLiterals;

struct AudioRecorder::CaptureSet
{
    QMediaCaptureSession session;
    QAudioInput input;
    QMediaRecorder recorder;
    qint64 lastDuration = 0;
    // Makes started() fire only once per set; onSilence() also leaves alone a set that has
    // reported.
    bool reported = false;
    // Non-empty means the recorder failed; record() reads it right after record() to catch a
    // failure raised at once.
    QString errorText;

    explicit CaptureSet(const QMediaFormat &format)
    {
        session.setAudioInput(&input);
        session.setRecorder(&recorder);
        recorder.setMediaFormat(format);
        recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder.setAudioBitRate(128000);
        recorder.setAudioSampleRate(44100);
        recorder.setAudioChannelCount(2);
    }
};

AudioRecorder::AudioRecorder(QObject *parent) : QObject(parent)
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &AudioRecorder::onSilence);
}

AudioRecorder::~AudioRecorder()
{
    if (m_active)
        m_active->recorder.stop();
    dispose(std::move(m_active));
}

QMediaFormat AudioRecorder::defaultFormat()
{
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

bool AudioRecorder::hasPermission() const
{
    return !QMediaDevices::audioInputs().isEmpty();
}

std::unique_ptr<AudioRecorder::CaptureSet> AudioRecorder::makeCaptureSet()
{
    auto set = std::make_unique<CaptureSet>(mediaFormat);
    CaptureSet *s = set.get();
    // The m_active check mutes sets that stop() or onSilence() have already moved out: their late
    // reports update only their own fields.
    connect(&s->recorder, &QMediaRecorder::durationChanged, this, [this, s](qint64 duration) {
        s->lastDuration = duration;
        if (duration > 0 && !s->reported && m_active.get() == s) {
            s->reported = true;
            m_silence.stop();
            emit started();
        }
    });
    connect(&s->recorder, &QMediaRecorder::errorOccurred, this,
            [this, s](QMediaRecorder::Error, const QString &text) {
                // A failure without text still gets one, since an empty errorText means no
                // failure.
                s->errorText = text.isEmpty() ? u"ошибка записи"_s : text;
                if (m_active.get() == s)
                    emit failed(s->errorText);
            });
    return set;
}

void AudioRecorder::dispose(std::unique_ptr<CaptureSet> set, std::function<void()> whenGone)
{
    if (!set)
        return;
    // Torn down from the event loop, once the back end has let go of the stopped pipeline.
    CaptureSet *raw = set.release();
    QMetaObject::invokeMethod(
        &raw->recorder,
        [raw, whenGone = std::move(whenGone)] {
            delete raw;
            if (whenGone)
                whenGone();
        },
        Qt::QueuedConnection);
}

void AudioRecorder::start(const QString &path)
{
    if (m_active)
        throw AppError(u"Запись уже идёт"_s);
    if (!hasPermission())
        throw AppError(u"Микрофон не найден"_s);
    if (!mediaFormat.isSupported(QMediaFormat::Encode))
        throw AppError(u"Нет кодировщика для формата записи"_s);
    // Kept for restart(), which records to the same path; each start() gets the full
    // silentRestarts tries.
    m_path = path;
    m_restarts = 0;
    QString error;
    if (!record(&error))
        throw AppError(error);
}

bool AudioRecorder::record(QString *errorText)
{
    m_active = makeCaptureSet();
    m_active->recorder.setOutputLocation(QUrl::fromLocalFile(m_path));
    m_active->recorder.record();
    // The recorder can report a failure from inside record(); the set is then disposed and
    // m_active left null.
    if (!m_active->errorText.isEmpty()) {
        *errorText = m_active->errorText;
        dispose(std::move(m_active));
        return false;
    }
    m_silence.start(silenceLimit);
    return true;
}

void AudioRecorder::onSilence()
{
    // After silentRestarts restarts the silent set stays in place: with the default 4, five sets
    // are tried in all.
    if (!m_active || m_active->reported || m_restarts >= silentRestarts)
        return;
    ++m_restarts;
    qInfo().noquote() << u"Микрофон молчит, запись начинается заново"_s;
    std::unique_ptr<CaptureSet> silent = std::move(m_active);
    silent->recorder.stop();
    // The next set only once the silent one has let go of the device: one made beside it may
    // never deliver either.
    m_restarting = true;
    const QPointer<AudioRecorder> self(this);
    dispose(std::move(silent), [self] {
        if (self)
            self->restart();
    });
    emit restarting();
}

void AudioRecorder::restart()
{
    if (!m_restarting)
        return; // stopped meanwhile
    m_restarting = false;
    // Clears whatever the silent set left at the path before the new set writes there.
    QFile::remove(m_path);
    QString error;
    // Runs from the event loop, so a failure is a signal, not an exception; on success record()
    // rearms the timer.
    if (!record(&error))
        emit failed(error);
}

QCoro::Task<AudioRecorder::Outcome> AudioRecorder::stop()
{
    Outcome outcome;
    m_silence.stop();
    if (m_restarting) {
        // Stopped between a silent set and the next: nothing was recorded.
        m_restarting = false;
        outcome.path = m_path;
        co_return outcome;
    }
    if (!m_active)
        co_return outcome;
    // Taken out of m_active at once: isRecording() turns false and the set's later reports are
    // muted.
    std::unique_ptr<CaptureSet> set = std::move(m_active);
    QMediaRecorder &recorder = set->recorder;
    if (recorder.recorderState() != QMediaRecorder::StoppedState) {
        recorder.stop();
        // Waits for the next state change or stopLimit, whichever comes first; the state is
        // checked again below.
        if (recorder.recorderState() != QMediaRecorder::StoppedState)
            co_await qCoro(&recorder, &QMediaRecorder::recorderStateChanged, stopLimit);
    }
    // The recorder may write elsewhere than asked; without an actual location, the requested one
    // is answered.
    outcome.path = recorder.actualLocation().toLocalFile();
    if (outcome.path.isEmpty())
        outcome.path = recorder.outputLocation().toLocalFile();
    outcome.durationMs = set->lastDuration;
    outcome.errorText = set->errorText;
    if (recorder.recorderState() != QMediaRecorder::StoppedState && outcome.errorText.isEmpty())
        outcome.errorText = u"запись не остановилась вовремя"_s;
    dispose(std::move(set));
    co_return outcome;
}
