/*
 * Drives the full-window viewer. QML sets the items and initial index, componentComplete picks the
 * starting page once, and pageChanged moves to later pages. Every page change runs
 * initVideoIfNeeded: it releases the previous MediaPlayback, bumps a generation counter and, on a
 * video page, makes a new controller, loads it and plays it. A load that returns after close or
 * after a newer page is dropped by the generation check. The video output goes to a new controller
 * only once a released one has let go of it. Picture sizes come from file headers and are cached
 * per index until the items are replaced, and the playback controls act only while videoReady
 * holds.
 */
#include "presentation/screens/chat/media_viewer_state.h"

#include "platform/media_playback.h"
#include "presentation/widgets/video_file_opener.h"

#include <QDebug>
#include <QImageReader>

using namespace Qt::StringLiterals;

MediaViewerState::MediaViewerState(QObject *parent) : QObject(parent)
{
    // A desktop window keeps the orientation it has: the request is only recorded.
    requestOrientation = [this](Orientation o) { m_orientationRequests.append(o); };
}

MediaViewerState::~MediaViewerState()
{
    // close returns at once when the viewer is already closed, so an explicit close before
    // destruction releases nothing twice.
    close();
}

void MediaViewerState::componentComplete()
{
    // A second componentComplete changes nothing, so the starting page is chosen exactly once.
    if (m_started)
        return;
    m_started = true;
    // The initial index is clamped: 7 with three items gives 2, -1 gives 0, and no items gives 0.
    m_currentIndex = m_items.isEmpty() ? 0 : std::clamp(m_initialIndex, 0, int(m_items.size()) - 1);
    qInfo().noquote() << u"MediaViewer: Initial index set to "_s + QString::number(m_currentIndex);
    qInfo().noquote() << u"MediaViewer: Total items = "_s + QString::number(m_items.size());
    if (!m_items.isEmpty())
        qInfo().noquote() << u"MediaViewer: Initial media item = "_s + pathAt(m_currentIndex) + u", isVideo = "_s +
                                 (isVideoAt(m_currentIndex) ? u"true"_s : u"false"_s);
    emit changed();
    // The returned task is not awaited; the coroutine runs until its first co_await and then
    // finishes on its own.
    initVideoIfNeeded(m_currentIndex);
}

void MediaViewerState::setItems(const QVariantList &items)
{
    m_items = items;
    // The cache is keyed by index, so new items make every cached entry stale.
    m_pictures.clear();
    emit itemsChanged();
}

void MediaViewerState::setInitialIndex(int index)
{
    m_initialIndex = index;
    // The initial index is read only in componentComplete; setting it later does not move the
    // page.
    emit itemsChanged();
}

QString MediaViewerState::pathAt(int index) const
{
    // An index out of range, or a map without "path", gives an empty string.
    return index >= 0 && index < m_items.size() ? m_items.at(index).toMap().value(u"path"_s).toString() : QString();
}

bool MediaViewerState::isVideoAt(int index) const
{
    return index >= 0 && index < m_items.size() && m_items.at(index).toMap().value(u"isVideo"_s).toBool();
}

const MediaViewerState::PictureInfo &MediaViewerState::pictureInfo(int index) const
{
    const auto found = m_pictures.constFind(index);
    if (found != m_pictures.cend())
        return *found;
    PictureInfo info;
    // A video or an empty path keeps an invalid size and jpeg false; that result is cached too, so
    // the header is not read again.
    if (!isVideoAt(index) && !pathAt(index).isEmpty()) {
        // The header only: no pixel is decoded here.
        QImageReader reader(pathAt(index));
        info.size = reader.size();
        info.jpeg = reader.format() == "jpeg";
    }
    return *m_pictures.insert(index, info);
}

QSize MediaViewerState::pictureSourceSize(int index, double boundWidth, double boundHeight) const
{
    // A negative bound is rounded to 0, which leads to the bound being returned unchanged.
    const QSize bound(qMax(0, qRound(boundWidth)), qMax(0, qRound(boundHeight)));
    const QSize own = pictureInfo(index).size;
    if (!own.isValid() || own.isEmpty() || bound.isEmpty())
        return bound;
    if (own.width() <= bound.width() && own.height() <= bound.height())
        return own;
    // Example: a 4000x3000 picture in a 2000x2000 bound gives 2000x1500; expandedTo keeps a very
    // thin picture at least 1x1.
    return own.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize MediaViewerState::picturePreviewSize(int index, double boundWidth, double boundHeight) const
{
    const PictureInfo &info = pictureInfo(index);
    const QSize full = pictureSourceSize(index, boundWidth, boundHeight);
    // An eighth is what the JPEG decoder reaches directly; below a few hundred pixels the full
    // decode is quick anyway.
    const QSize eighth((info.size.width() + 7) / 8, (info.size.height() + 7) / 8);
    // Example: 4000x3000 gives an eighth of 500x375. With a full size of 2000x1500, 2000 > 1000,
    // so a preview is used. With a full size of 800x600 there is none, and a 1000x1000 JPEG
    // (eighth 125) gets none either.
    if (!info.jpeg || !info.size.isValid() || eighth.width() < 160 || eighth.height() < 160 ||
        full.width() <= 2 * eighth.width())
        return {};
    return eighth;
}

bool MediaViewerState::pictureDecodesAtOnce(int index) const
{
    const QSize own = pictureInfo(index).size;
    // The product is taken in qint64 so large sides cannot overflow int; 1000x1000 decodes at
    // once, 1001x1000 does not.
    return own.isValid() && !own.isEmpty() && qint64(own.width()) * own.height() <= atOncePixels;
}

bool MediaViewerState::videoReady() const
{
    return isVideoAt(m_currentIndex) && m_controller && m_controller->isInitialized();
}

bool MediaViewerState::isPlaying() const
{
    return m_controller && m_controller->isPlaying();
}

qint64 MediaViewerState::position() const
{
    return m_controller ? m_controller->position() : 0;
}

qint64 MediaViewerState::duration() const
{
    return m_controller ? m_controller->duration() : 0;
}

double MediaViewerState::speed() const
{
    return m_controller ? m_controller->speed() : 1.0;
}

double MediaViewerState::aspectRatio() const
{
    const QSize size = m_controller ? m_controller->videoSize() : QSize();
    return size.width() > 0 && size.height() > 0 ? double(size.width()) / size.height() : 1.0;
}

void MediaViewerState::setVideoOutput(QObject *output)
{
    // Setting the same output again neither reaches the controller nor emits.
    if (m_videoOutput == output)
        return;
    m_videoOutput = output;
    // While a released controller still holds the view, the new one does not get it; the destroyed
    // handler in releaseController passes it on later.
    if (m_controller && !m_leaving)
        m_controller->setVideoOutput(output);
    emit changed();
}

void MediaViewerState::releaseController()
{
    if (!m_controller)
        return;
    // Cut first, so the departing controller's changed signals no longer reach this viewer.
    m_controller->disconnect(this);
    // release takes the ownership; a non-null answer is a controller that still holds the view for
    // now.
    if (MediaPlayback *leaving = MediaPlayback::release(std::move(m_controller))) {
        m_leaving = leaving;
        // The view goes to the next controller once this one has let go of it.
        connect(leaving, &QObject::destroyed, this, [this] {
            // The hand-over happens only when a current controller exists and no other released
            // one still holds the view.
            if (m_controller && !m_leaving)
                m_controller->setVideoOutput(m_videoOutput);
        });
    }
}

QCoro::Task<void> MediaViewerState::initVideoIfNeeded(int index)
{
    releaseController();
    m_videoError.reset();
    // Bumped before anything is awaited, so any earlier load still in flight sees a mismatch and
    // drops its result.
    const quint64 generation = ++m_generation;
    // A closed viewer or a picture page gets no controller, but changed is still emitted so
    // hasController and videoReady update.
    if (!m_open || !isVideoAt(index)) {
        emit changed();
        co_return;
    }
    m_controller = std::make_unique<MediaPlayback>();
    MediaPlayback *controller = m_controller.get();
    if (!m_leaving)
        controller->setVideoOutput(m_videoOutput);
    emit changed();
    // The viewer can be destroyed while tryLoad is awaited; the QPointer tells the code after it.
    const QPointer<MediaViewerState> self(this);
    const QString path = pathAt(index);
    const std::optional<QString> error = co_await controller->tryLoad(path);
    // Closed, or another page took over, while it loaded: this one is no longer wanted.
    if (!self || !m_open || generation != m_generation || m_controller.get() != controller)
        co_return;
    if (error) {
        m_videoError = *error;
        // A failed load leaves no controller, and the viewer shows videoError instead.
        releaseController();
    } else {
        // Connected only after a successful load, so nothing the controller reports while loading
        // reaches the bindings.
        connect(controller, &MediaPlayback::changed, this, &MediaViewerState::changed);
        controller->setLooping(false);
        controller->play();
    }
    emit changed();
    // Emitted after success and after failure, never on the early returns.
    emit videoInitialized();
}

void MediaViewerState::pageChanged(int index)
{
    // Returning to the current page does nothing, so a playing video is not restarted; indexes out
    // of range are ignored.
    if (index == m_currentIndex || index < 0 || index >= m_items.size())
        return;
    m_currentIndex = index;
    emit changed();
    initVideoIfNeeded(index);
}

void MediaViewerState::toggleUI()
{
    m_showControls = !m_showControls;
    emit changed();
}

void MediaViewerState::togglePlay()
{
    if (!videoReady())
        return;
    if (m_controller->isPlaying())
        m_controller->pause();
    else
        m_controller->play();
    emit changed();
}

void MediaViewerState::seekTo(double positionMs)
{
    if (!videoReady())
        return;
    // The upper limit is at least 1, so a duration of 0 still gives the range 0 to 1.
    m_controller->seek(std::clamp(qint64(positionMs), qint64(0), std::max<qint64>(1, duration())));
}

void MediaViewerState::longPress()
{
    if (!videoReady())
        return;
    // 1.0 becomes 2.0; any other speed goes back to 1.0.
    m_controller->setSpeed(m_controller->speed() == 1.0 ? 2.0 : 1.0);
    emit changed();
}

void MediaViewerState::toggleOrientation()
{
    m_isLandscape = !m_isLandscape;
    emit changed();
    if (requestOrientation)
        requestOrientation(m_isLandscape ? Orientation::landscape : Orientation::portrait);
}

bool MediaViewerState::handleKey(int key)
{
    if (!videoReady())
        return false;
    if (key == Qt::Key_Space) {
        togglePlay();
        return true;
    }
    if (key == Qt::Key_Left) {
        // Example: at 3000 ms, Left seeks to 0; at 58000 ms with a duration of 60000, Right seeks
        // to 60000.
        m_controller->seek(std::max<qint64>(0, position() - keyStepMs));
        return true;
    }
    if (key == Qt::Key_Right) {
        m_controller->seek(std::min(duration(), position() + keyStepMs));
        return true;
    }
    return false;
}

void MediaViewerState::openExternally(const QString &path)
{
    // A failure is only logged; nothing is shown to the user.
    if (const std::optional<QString> failure = VideoFileOpener::open(path))
        qInfo().noquote() << u"MediaViewer: внешний плеер не открыт: "_s + *failure;
}

void MediaViewerState::close()
{
    if (!m_open)
        return;
    m_open = false;
    // The generation bump makes any pending load drop its result.
    ++m_generation;
    releaseController();
    if (requestOrientation)
        requestOrientation(Orientation::portrait);
    emit changed();
}

QString MediaViewerState::format(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    // Hours are dropped: 59999 ms gives "00:59", and a negative time gives "00:00".
    return QString::asprintf("%02lld:%02lld", (seconds / 60) % 60, seconds % 60);
}
