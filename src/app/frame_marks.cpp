#include "app/frame_marks.h"

#include "app/app_registry.h"
#include "app/navigator.h"

#include <QQuickWindow>

#include <array>
#include <atomic>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<const char *, 4> markNames{"main_window", "names", "previews", "first_frame"};
constexpr int firstFrame = 8;

// What the window is about to show, read on the interface thread before each frame's polish;
// the render thread takes it at that frame's synchronisation and writes it once swapped.
class Watcher : public QObject
{
public:
    explicit Watcher(QQuickWindow *window) : QObject(window)
    {
        connect(
            window, &QQuickWindow::afterAnimating, this, [this] { m_prepared = marksNow(); },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeSynchronizing, this, [this] { m_inFlight = m_prepared.load(); },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { written(); }, Qt::DirectConnection);
    }

private:
    // Interface thread.
    int marksNow() const
    {
        if (m_written == (1 << markNames.size()) - 1)
            return 0;
        // The main window's first frame, which starts its delayed first load, is the first after
        // its page was made, when it became the current route.
        if (Navigator::instance()->routeObserver()->currentRoute() != u"/contacts"_s)
            return firstFrame;
        // The main window has made the provider by now.
        const QList<Contact> &contacts = AppRegistry::contactProvider()->contacts();
        int marks = firstFrame | 1;
        if (!contacts.isEmpty())
            marks |= 2;
        for (const Contact &c : contacts) {
            if (c.isLastMsgDecrypted()) {
                marks |= 4;
                break;
            }
        }
        return marks;
    }

    // Render thread (or the interface thread under the basic render loop).
    void written()
    {
        ++m_frames;
        const int marks = m_inFlight.load();
        for (size_t i = 0; i < markNames.size(); ++i) {
            if ((marks & (1 << i)) && !(m_written & (1 << i))) {
                FrameMarks::write(markNames[i], m_frames);
                m_written |= 1 << i;
            }
        }
    }

    std::atomic<int> m_prepared = 0;
    std::atomic<int> m_inFlight = 0;
    std::atomic<int> m_written = 0;
    long m_frames = 0; // swapped, on the thread that swaps
};

} // namespace

void FrameMarks::watch(QQuickWindow *window)
{
    if (window)
        new Watcher(window);
}
