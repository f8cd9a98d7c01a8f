#include "presentation/screens/main_window/chat_warmup.h"

#include "platform/media_warmup.h"
#include "presentation/screens/chat/message_list_model.h"

#include <QDateTime>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool heldForTests = false;
QList<QPointer<ChatWarmup>> &heldWarmups()
{
    static QList<QPointer<ChatWarmup>> held;
    return held;
}

// A day of a made-up conversation with what a row can show without media: both sides, a day
// divider, a quoted reply, an edit mark, each status icon, a link, and lines long enough to wrap.
QList<MessageModel> madeUpRows()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime yesterday = now.addDays(-1);
    QList<MessageModel> rows;
    const auto add = [&rows](MessageModel::Fields f) {
        f.id = -(rows.size() + 1);
        f.senderId = f.isMe ? 1 : 2;
        f.receiverId = f.isMe ? 2 : 1;
        rows.append(MessageModel(f));
    };
    add({.text = u"Привет! Как дела?"_s, .createdAt = yesterday, .status = MessageStatus::read});
    add({.text = u"Нормально, работаю над отчётом. Вечером расскажу подробнее, если будет время."_s,
         .createdAt = yesterday.addSecs(60), .isMe = true, .status = MessageStatus::read});
    add({.text = u"Ссылка на макеты: https://example.org/designs"_s, .createdAt = now.addSecs(-600),
         .status = MessageStatus::read});
    add({.text = u"Посмотрю"_s, .createdAt = now.addSecs(-540), .isMe = true, .status = MessageStatus::delivered,
         .replyToId = -3, .replyToText = u"Ссылка на макеты"_s});
    add({.text = u"Созвонимся?"_s, .createdAt = now.addSecs(-480), .isMe = true, .status = MessageStatus::sent,
         .editedAt = now.addSecs(-470)});
    add({.text = u"Да"_s, .createdAt = now.addSecs(-420), .isMe = true, .status = MessageStatus::sending});
    add({.text = u"Хорошо 👍"_s, .createdAt = now.addSecs(-360), .status = MessageStatus::delivered});
    return rows;
}

} // namespace

ChatWarmup::ChatWarmup(QObject *parent)
    : QObject(parent), m_rows(new MessageListModel(this)), m_accessibilityActive(QAccessible::isActive())
{
    m_rows->setMessages(madeUpRows());
    QAccessible::installActivationObserver(this);
}

ChatWarmup::~ChatWarmup()
{
    QAccessible::removeActivationObserver(this);
}

void ChatWarmup::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    emit changed();
    advance();
}

void ChatWarmup::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    emit changed();
    advance();
}

void ChatWarmup::advance()
{
    if (m_stage != Stage::idle || !m_ready || !m_window)
        return;
    // The media framework's warm-up, before the first chat asks for its camera list and away from
    // this thread: it maps its backend's libraries and reads GStreamer's registry, some megabytes,
    // so it starts after the frame that shows the loaded list, not while that frame is made.
    auto *once = new QObject(this);
    connect(
        m_window, &QQuickWindow::frameSwapped, once,
        [once] {
            MediaWarmup::start();
            once->deleteLater();
        },
        Qt::QueuedConnection);
    m_window->update();
    if (m_accessibilityActive) {
        finish();
        return;
    }
    m_stage = Stage::waitingForFrame;
    QTimer::singleShot(settleDelay, this, &ChatWarmup::awaitFrame);
}

void ChatWarmup::awaitFrame()
{
    if (m_stage != Stage::waitingForFrame || !m_window)
        return;
    // frameSwapped comes from the render thread: a frame of the settled list is out.
    m_frames = connect(
        m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            disconnect(m_frames);
            if (m_stage != Stage::waitingForFrame)
                return;
            if (m_accessibilityActive) {
                finish();
                return;
            }
            m_stage = Stage::loading;
            emit changed();
        },
        Qt::QueuedConnection);
    m_window->update();
}

void ChatWarmup::sceneMade()
{
    if (m_stage != Stage::loading || !m_window)
        return;
    // Both come on the render thread, one frame after another: a swap after a synchronisation
    // that began after this (none is under way while the interface thread runs this) is a
    // frame drawn with the scene.
    connect(
        m_window, &QQuickWindow::beforeSynchronizing, this, [this] { m_synced.store(true); },
        Qt::DirectConnection);
    connect(
        m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (m_synced.load())
                QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    m_window->update();
}

void ChatWarmup::finish()
{
    if (m_stage == Stage::done)
        return;
    if (heldForTests && m_stage == Stage::loading && !m_accessibilityActive) {
        heldWarmups().append(this);
        return;
    }
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_frames = {};
    m_stage = Stage::done;
    emit changed();
}

void ChatWarmup::accessibilityActiveChanged(bool active)
{
    m_accessibilityActive = active;
    if (active && m_stage != Stage::idle)
        finish();
}

void ChatWarmup::setHeldForTests(bool held)
{
    heldForTests = held;
    if (held)
        return;
    const QList<QPointer<ChatWarmup>> waiting = std::exchange(heldWarmups(), {});
    for (const QPointer<ChatWarmup> &warmup : waiting)
        if (warmup)
            warmup->finish();
}
