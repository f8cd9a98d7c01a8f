/*
 * Drives one voice note's playback from its own MediaPlayback and mirrors the player's reports
 * into the properties the view reads. start() subscribes to the reports and then either sets up
 * the source at once or polls with m_fileCheckTimer until the file appears. checkAndSetupSource
 * allows one set-up at a time through m_isSettingUpSource, and retries after it finishes if the
 * path changed in the meantime. Every change ends in changed(), which all properties share.
 */
#include "presentation/widgets/inline_voice_note_player.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

InlineVoiceNotePlayerState::InlineVoiceNotePlayerState(QObject *parent) : QObject(parent)
{
    connect(&m_fileCheckTimer, &QTimer::timeout, this, &InlineVoiceNotePlayerState::onFileCheckTick);
}

InlineVoiceNotePlayerState::~InlineVoiceNotePlayerState()
{
    m_fileCheckTimer.stop();
    // Cuts the player's signals to this object, so nothing the player emits while it is destroyed
    // calls back into this object.
    m_player.disconnect(this);
}

void InlineVoiceNotePlayerState::start()
{
    // A second call, such as a direct one after componentComplete, does nothing.
    if (m_started)
        return;
    m_started = true;
    initAudioListeners();
    checkAndSetupSource();
    startFileAvailabilityPolling();
}

void InlineVoiceNotePlayerState::initAudioListeners()
{
    connect(&m_player, &MediaPlayback::stateReported, this, &InlineVoiceNotePlayerState::onPlayerReport);
    connect(&m_player, &MediaPlayback::durationChanged, this, &InlineVoiceNotePlayerState::onDurationReport);
    connect(&m_player, &MediaPlayback::positionChanged, this, &InlineVoiceNotePlayerState::onPositionReport);
}

void InlineVoiceNotePlayerState::onPlayerReport(MediaPlayback::Report report)
{
    // Any report other than playing, such as paused, clears m_isPlaying; stopped and completed
    // also rewind the shown position, so a finished note reads "0:00 / " and its length.
    m_isPlaying = report == MediaPlayback::Report::playing;
    if (report == MediaPlayback::Report::stopped || report == MediaPlayback::Report::completed)
        m_position = 0;
    emit changed();
}

void InlineVoiceNotePlayerState::onDurationReport(qint64 ms)
{
    // A zero or negative length means unknown and keeps the last known one.
    if (ms < 1)
        return;
    m_duration = ms;
    emit changed();
}

void InlineVoiceNotePlayerState::onPositionReport(qint64 ms)
{
    // Early reports of a starting playback jump back and forth; a paused player reports seeks.
    if (m_isPlaying && ms < 150)
        return;
    // Clamped to a known length: with m_duration 5000, a report of 5200 shows 5000; while the
    // length is unknown the report passes as it is.
    m_position = m_duration >= 1 && ms > m_duration ? m_duration : ms;
    emit changed();
}

QCoro::Task<void> InlineVoiceNotePlayerState::checkAndSetupSource()
{
    // A missing file is left to the polling timer, which calls here again once the file exists.
    if (m_filePath.isEmpty() || m_isSourceReady || m_isSettingUpSource || !QFileInfo::exists(m_filePath))
        co_return;
    // The object may be destroyed while setupSource is suspended; self is null then and no member
    // is touched.
    QPointer<InlineVoiceNotePlayerState> self(this);
    // Copied so the comparison after the await sees the path this set-up was for.
    const QString path = m_filePath;
    m_isSettingUpSource = true;
    emit changed();
    co_await setupSource(path);
    if (!self)
        co_return;
    m_isSettingUpSource = false;
    emit changed();
    // A path that changed during the set-up was refused by the guard above; it gets its turn now.
    if (m_filePath != path) {
        checkAndSetupSource();
        startFileAvailabilityPolling();
    }
}

QCoro::Task<void> InlineVoiceNotePlayerState::setupSource(QString path)
{
    QPointer<InlineVoiceNotePlayerState> self(this);
    // Whatever played before is stopped first, so it does not go on while the new file loads.
    m_player.stop();
    const std::optional<QString> failure = co_await m_player.tryLoad(path);
    // A result for a path that was replaced meanwhile is dropped; checkAndSetupSource then starts
    // the set-up for the new path.
    if (!self || m_filePath != path)
        co_return;
    if (failure) {
        qInfo().noquote() << u"[AUDIO ERROR] Ошибка установки источника: "_s + *failure;
        co_return;
    }
    m_isSourceReady = true;
    emit changed();
    // The length may be known right after loading; otherwise onDurationReport fills it in later.
    const qint64 length = m_player.duration();
    if (length >= 1) {
        m_duration = length;
        emit changed();
    }
}

void InlineVoiceNotePlayerState::startFileAvailabilityPolling()
{
    // The timer runs only while the current path is missing; a file already on disk goes straight
    // to set-up instead.
    m_fileCheckTimer.stop();
    if (m_filePath.isEmpty())
        return;
    if (!QFileInfo::exists(m_filePath)) {
        m_fileCheckTimer.start(fileCheckInterval);
    } else if (!m_isSourceReady && !m_isSettingUpSource) {
        checkAndSetupSource();
    }
}

void InlineVoiceNotePlayerState::onFileCheckTick()
{
    // A path cleared while waiting ends the wait.
    if (m_filePath.isEmpty()) {
        m_fileCheckTimer.stop();
        return;
    }
    if (!QFileInfo::exists(m_filePath))
        return;
    m_fileCheckTimer.stop();
    // Emitted before set-up, so isFileAvailable and the label switch to the preparing text at
    // once.
    emit changed();
    checkAndSetupSource();
}

void InlineVoiceNotePlayerState::setFilePath(const QString &path)
{
    // Before start() nothing listens to the player yet; start() sets up whatever path is kept
    // here.
    if (!m_started) {
        if (m_filePath != path) {
            m_filePath = path;
            emit changed();
        }
        return;
    }
    const bool differs = path != m_filePath;
    m_filePath = path;
    if (differs) {
        m_isSourceReady = false;
        m_position = 0;
        m_duration = 0;
        m_fileCheckTimer.stop();
        // The old note must not play on behind a bar that no longer shows it.
        m_player.stop();
    }
    // The same path also tries again when its file is on disk but no source is ready, as after a
    // failed load.
    if (differs || (!path.isEmpty() && QFileInfo::exists(path) && !m_isSourceReady)) {
        checkAndSetupSource();
        startFileAvailabilityPolling();
    }
    emit changed();
}

void InlineVoiceNotePlayerState::togglePlay()
{
    // A tap on a note whose file is missing does nothing.
    if (!isFileAvailable())
        return;
    if (!m_isSourceReady)
        checkAndSetupSource();
    if (m_isPlaying) {
        m_player.pause();
    } else {
        // The source is set only when it is another file, so a paused note resumes.
        m_player.setSource(m_filePath);
        m_player.play();
    }
}

void InlineVoiceNotePlayerState::seek(double positionMs)
{
    // Ignored while the length is unknown, because the seek bar then has no real range.
    if (hasValidDuration())
        m_player.seek(qint64(positionMs));
}

bool InlineVoiceNotePlayerState::isFileAvailable() const
{
    return !m_filePath.isEmpty() && QFileInfo::exists(m_filePath);
}

QString InlineVoiceNotePlayerState::label() const
{
    // Order of precedence: a missing file shows the loading text; a file without a ready source or
    // known length shows the preparing text.
    if (!isFileAvailable())
        return u"Загрузка..."_s;
    if (m_isSourceReady && hasValidDuration())
        return formatDuration(m_position) + u" / "_s + formatDuration(m_duration);
    return u"Подготовка..."_s;
}

double InlineVoiceNotePlayerState::seekMaximum() const
{
    // While the length is unknown, a maximum of 1 with a value of 0 keeps the bar's range
    // non-empty.
    return m_duration > 0 ? double(m_duration) : 1.0;
}

double InlineVoiceNotePlayerState::seekValue() const
{
    return m_duration > 0 ? qBound(0.0, double(m_position), seekMaximum()) : 0.0;
}

bool InlineVoiceNotePlayerState::seekActive() const
{
    return isFileAvailable() && m_isSourceReady && hasValidDuration();
}

QString InlineVoiceNotePlayerState::formatDuration(qint64 ms)
{
    // Negative input counts as 0. For example, 125000 ms is 125 seconds, which gives "2:05", and
    // 3600000 ms gives "60:00".
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    return QString::number(seconds / 60) + u':' + QString::number(seconds % 60).rightJustified(2, u'0');
}
