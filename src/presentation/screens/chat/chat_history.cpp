#include "presentation/screens/chat/chat_history.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/iso_time.h"
#include "core/notification_payload.h"
#include "core/system_chat.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "domain/services/file_cipher.h"
#include "logic/contact_provider.h"
#include "logic/outbox.h"
#include "platform/preferences.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/open_chat.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

QString anchorText(const std::optional<qint64> &anchor)
{
    return anchor ? QString::number(*anchor) : u"null"_s;
}

std::optional<qint64> nonZero(std::optional<qint64> id)
{
    return id && *id != 0 ? id : std::nullopt;
}

std::optional<QDateTime> shifted(const std::optional<QDateTime> &time, int offsetSeconds)
{
    return time ? std::optional(IsoTime::addLocalOffset(*time, offsetSeconds)) : std::nullopt;
}

// The answer's "messages": absent counts as none; anything but a list is an answer of another shape.
// An error's answer ("detail" and no page) is a failure: read as an empty page it would end the
// history at that end.
QJsonArray messagesOf(const QJsonObject &answer)
{
    const QJsonValue messages = answer.value(u"messages"_s);
    if ((messages.isUndefined() || messages.isNull()) && answer.contains(u"detail"_s))
        throw AppError(u"Сервер не вернул историю: "_s + answer.value(u"detail"_s).toVariant().toString());
    if (messages.isUndefined() || messages.isNull())
        return {};
    if (!messages.isArray())
        throw AppError(u"FormatException: \"messages\" is not a list"_s);
    return messages.toArray();
}

QList<MessageModel> notIn(const MessageListModel &model, const QList<MessageModel> &page)
{
    QList<MessageModel> fresh;
    QSet<qint64> seen;
    for (const MessageModel &m : page) {
        if (m.id() && !model.containsId(*m.id()) && !seen.contains(*m.id())) {
            seen.insert(*m.id());
            fresh.append(m);
        }
    }
    return fresh;
}

// The list's items together with incoming ones, sorted, each id once. An id in both keeps the
// incoming copy when it is fresher than the list's, else the list's; items without an id (own
// messages on their way) always stay, and an older copy of one the list shows is not added.
QList<MessageModel> mergedWith(const MessageListModel &model, const QList<MessageModel> &incoming,
                               bool incomingIsFresher)
{
    QSet<qint64> incomingIds;
    for (const MessageModel &m : incoming) {
        if (m.id())
            incomingIds.insert(*m.id());
    }
    QList<MessageModel> merged;
    merged.reserve(model.count() + incoming.size());
    for (qsizetype i = 0; i < model.count(); ++i) {
        const MessageModel &m = model.at(i);
        if (!incomingIsFresher || !m.id() || !incomingIds.contains(*m.id()))
            merged.append(m);
    }
    for (const MessageModel &m : incoming) {
        // An own message on its way that the list already shows is the same item.
        const bool shown = m.id() ? model.containsId(*m.id())
                                  : m.tempId() && model.positionOfTempId(*m.tempId()).has_value();
        if (incomingIsFresher || !shown)
            merged.append(m);
    }
    MessageListModel::sortByCreatedAt(merged);
    return merged;
}

std::optional<qint64> newestIdOf(const QList<MessageModel> &page, std::optional<qint64> newest)
{
    for (const MessageModel &m : page) {
        if (m.id() && (!newest || *m.id() > *newest))
            newest = m.id();
    }
    return newest;
}

// The service counts a file's encrypted length; the conversation shows and checks the plain
// one, which the record layout gives exactly. A length no body can have is no size.
QJsonObject withPlainSize(QJsonObject item)
{
    const std::optional<qint64> stored = FrameReader(item).id({"file_size"_L1, "fileSize"_L1});
    if (!stored)
        return item;
    const std::optional<qint64> plain = FileEncryptor::plainSize(*stored);
    item.remove(u"fileSize"_s);
    item.insert(u"file_size"_s, plain && *plain > 0 ? QJsonValue(*plain) : QJsonValue(QJsonValue::Null));
    return item;
}

} // namespace

ChatHistory::ChatHistory(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat)
{
    connect(&m_chat.socket(), &SocketService::channelOpened, this, [this] {
        if (m_chat.isOpen())
            catchUp();
    });
}

void ChatHistory::setListAttached(bool attached)
{
    if (attached == m_listAttached)
        return;
    m_listAttached = attached;
    emit listAttachedChanged();
}

void ChatHistory::setShowScrollToBottom(bool show)
{
    if (show == m_showScrollToBottom)
        return;
    m_showScrollToBottom = show;
    emit showScrollToBottomChanged();
}

void ChatHistory::setLoadingOlder(bool loading)
{
    if (loading == m_isLoadingOlder)
        return;
    m_isLoadingOlder = loading;
    emit loadingChanged();
}

void ChatHistory::setLoadingNewer(bool loading)
{
    if (loading == m_isLoadingNewer)
        return;
    m_isLoadingNewer = loading;
    emit loadingChanged();
}

QCoro::Task<void> ChatHistory::initialLoad()
{
    co_await loadHistory();
}

QCoro::Task<void> ChatHistory::loadHistory()
{
    const OpenChat::Guard guard = m_chat.guard();
    const int offset = IsoTime::localUtcOffsetNow();
    // A notification that named this chat has been served.
    try {
        Preferences::instance()->remove(NotificationPayload::launchDataKey);
    } catch (const std::exception &) {
    }
    log(u"[DEBUG] Начало загрузки анкерной истории"_s);
    m_placed = false;
    m_newestPagedId.reset();
    m_restAnchor.reset();
    m_restsAtNewest = false;

    const qint64 contactId = m_chat.contactId();
    const qint64 myId = m_chat.myUserId();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    MessageListModel &model = *m_chat.model();
    std::optional<qint64> anchor = nonZero(m_chat.contact().firstUnreadMessageId());
    bool merged = false;
    try {
        const std::optional<QByteArray> key = co_await m_chat.chatKeyOfCurrentContact();
        if (!guard.current())
            co_return;
        if (!key)
            throw CryptoService::noPrivateKey();
        const QByteArray chatKey = *key;
        m_chat.setChatKey(chatKey);

        // Asked at once; its answer is taken after the stored rows are on screen.
        QCoro::Task<QJsonObject> request = m_chat.api().getChatHistory(contactId, anchor, pageSize, pageSize);

        // The stored conversation first, so that it shows before the service answers.
        QHash<qint64, MessageModel> known;
        QList<MessageModel> unconfirmed;
        if (db) {
            QList<QVariantMap> rows;
            try {
                rows = co_await db->getMessages(contactId, myId, anchor);
            } catch (const std::exception &e) {
                log(u"[ERROR] Ошибка чтения истории из локальной базы: "_s + failureText(e));
            }
            if (!guard.current())
                co_return;
            const QHash<qint64, MessageModel> none;
            for (const QVariantMap &row : std::as_const(rows)) {
                const QJsonObject item = QJsonObject::fromVariantMap(row);
                const std::optional<MessageModel> parsed = co_await parseAndDecryptMessage(item, chatKey, 0, none);
                if (!guard.current())
                    co_return;
                const bool temporary = parsed && parsed->id() && parsed->isMe() && Outbox::isTemporaryId(*parsed->id());
                // Confirmed in this session, its row is on its way to the service's id.
                if (temporary && m_chat.outbox().isConfirmed(*parsed->id()))
                    continue;
                if (temporary)
                    unconfirmed.append(asUnconfirmed(*parsed));
                else if (parsed && parsed->id())
                    known.insert(*parsed->id(), *parsed);
            }
        }
        // What this session is still sending to the chat, also when its row is not stored.
        for (const MessageModel &m : m_chat.outbox().itemsFor(contactId)) {
            if (std::none_of(unconfirmed.cbegin(), unconfirmed.cend(), [&](const MessageModel &u) {
                    return u.tempId() == m.tempId();
                }))
                unconfirmed.append(m);
        }
        // Merged, not put in the list's place: a live message or an own one that came while
        // the rows were read stays.
        const QList<MessageModel> stored = known.values() + unconfirmed;
        if (!stored.isEmpty())
            model.setMessages(mergedWith(model, stored, false));

        const QJsonObject answer = co_await std::move(request);
        if (!guard.current())
            co_return;
        if (answer.contains(u"anchor_id"_s))
            anchor = nonZero(FrameReader::idOf(answer.value(u"anchor_id"_s)));
        const QJsonArray items = messagesOf(answer);
        log(u"[DEBUG] Сервер вернул анкер: "_s + anchorText(anchor) + u", сообщений: "_s +
            QString::number(items.size()));

        QList<MessageModel> page;
        QList<LocalDbService::SaveItem> rows;
        // Paging around an anchor counts every item with an id: one that does not decrypt still
        // stands in the conversation.
        int olderWithId = 0;
        int newerWithId = 0;
        for (const QJsonValue &value : items) {
            const QJsonObject item = withPlainSize(value.toObject());
            const FrameReader reader(item);
            if (const std::optional<qint64> id = reader.id({"id"_L1}); id && anchor) {
                if (*id < *anchor)
                    ++olderWithId;
                else if (*id > *anchor)
                    ++newerWithId;
            }
            const std::optional<MessageModel> parsed = co_await parseAndDecryptMessage(item, chatKey, offset, known);
            if (!guard.current())
                co_return;
            if (!parsed)
                continue;
            page.append(*parsed);
            // Stored as the service sent it: encrypted.
            MessageModel::Fields stored = parsed->fields();
            stored.text = reader.text({"content"_L1}).value_or(QString());
            stored.replyToText = reader.text({"reply_to_text"_L1});
            stored.tempId.reset();
            rows.append(MessageModel(std::move(stored)));
        }
        forgetArrived(page);
        // Stored on the database's thread while the page goes on screen.
        std::optional<QCoro::Task<void>> saving;
        if (db && !rows.isEmpty())
            saving.emplace(db->saveMessages(rows));
        mergeFirstPage(std::move(page), items.size(), anchor, olderWithId, newerWithId);
        merged = true;
        afterFirstPage(anchor, true);
        if (saving) {
            try {
                co_await std::move(*saving);
            } catch (const std::exception &e) {
                log(u"[ERROR] Ошибка сохранения истории в локальную базу: "_s + failureText(e));
            }
            if (!guard.current())
                co_return;
        }
    } catch (const std::exception &e) {
        log(u"Ошибка загрузки истории: "_s + failureText(e));
        // The list rests at the stored rows: what shows of them, and what comes live, is read.
        if (!merged && guard.current())
            afterFirstPage(anchor, false);
    }
    if (guard.current())
        emit historyLoaded(merged);
}

void ChatHistory::mergeFirstPage(QList<MessageModel> page, qsizetype itemCount, std::optional<qint64> anchor,
                                 int olderWithId, int newerWithId)
{
    MessageListModel &model = *m_chat.model();
    m_newestPagedId = newestIdOf(page, std::nullopt);
    const QList<MessageModel> merged = mergedWith(model, page, true);
    // Around an anchor the list is placed at it at once: laid out at the newest end first, it
    // would page towards the newest message before the scroll to the anchor comes.
    m_settling = anchor.has_value();
    if (!anchor) {
        model.setHasMoreNewer(false);
        model.setHasMoreOlder(itemCount >= pageSize);
    } else {
        model.setHasMoreOlder(olderWithId >= pageSize);
        model.setHasMoreNewer(newerWithId >= pageSize);
    }
    model.setMessages(merged);
    m_restAnchor = anchor;
    m_restsAtNewest = !anchor;
    if (anchor && m_listAttached) {
        if (const std::optional<qsizetype> at = model.positionOfId(*anchor)) {
            m_returning = true;
            emit jumpToIndexRequested(model.listIndexOf(*at), 0.5);
            m_returning = false;
        }
    }
    m_settling = false;
}

void ChatHistory::afterFirstPage(std::optional<qint64> anchor, bool withPage)
{
    const OpenChat::Guard guard = m_chat.guard();
    const qint64 contactId = m_chat.contactId();
    QPointer<ChatHistory> self(this);
    if (anchor && !withPage && !m_chat.model()->containsId(*anchor))
        anchor.reset();
    m_chat.afterNextFrame([self, guard, anchor, contactId, withPage] {
        if (!self || !guard.current())
            return;
        if (!anchor) {
            if (!self->m_chat.model()->isEmpty() && self->m_listAttached) {
                self->m_returning = true;
                emit self->jumpToIndexRequested(0, 0.0);
                self->m_returning = false;
            }
            // Only the service's page tells that nothing is left unread.
            if (ContactProvider *contacts = self->m_chat.contactProvider(); contacts && withPage)
                contacts->updateContact(contactId, ContactUpdate{.unreadCount = 0, .firstUnreadMessageId = 0});
        } else {
            QTimer::singleShot(self->anchorScrollDelay, self, [self, guard, anchor] {
                if (self && guard.current())
                    self->scrollToMessage(anchor);
            });
        }
        QTimer::singleShot(self->readCheckDelay, self, [self, guard, withPage] {
            if (!self || !guard.current())
                return;
            self->m_placed = true;
            // Reading the whole chat at once needs the service's page: the stored rows may lack
            // what came since.
            if (withPage && self->initialReadCheck)
                self->initialReadCheck();
            if (self && guard.current())
                emit self->placed();
        });
    });
}

MessageModel ChatHistory::asUnconfirmed(const MessageModel &row)
{
    MessageModel::Fields f = row.fields();
    f.tempId = f.id;
    f.id.reset();
    // Not this session's (or no longer in its outbox): it never reached the service.
    const std::optional<MessageModel> waiting = Outbox::instance().item(*f.tempId);
    f.status = waiting ? waiting->status() : MessageStatus::failed;
    return MessageModel(std::move(f));
}

void ChatHistory::forgetArrived(const QList<MessageModel> &page)
{
    // A stored unconfirmed message of an earlier session that the service has after all (its
    // confirmation was lost): the service's copy stands for it.
    MessageListModel &model = *m_chat.model();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    QSet<qint64> used;
    for (qsizetype i = model.count() - 1; i >= 0; --i) {
        const MessageModel &m = model.at(i);
        // The outbox looks after its own items.
        if (m.id() || !m.tempId() || !m.isMe() || m_chat.outbox().item(*m.tempId()))
            continue;
        for (const MessageModel &arrived : page) {
            if (arrived.id() && !used.contains(*arrived.id()) && Outbox::matches(m, arrived)) {
                used.insert(*arrived.id());
                if (db)
                    db->deleteMessage(*m.tempId()).then([] {}, [](const std::exception &) {});
                model.remove(i);
                break;
            }
        }
    }
}

struct ChatHistory::Page
{
    QList<MessageModel> messages; // parsed, sorted by creation time
    qsizetype itemCount = 0;      // items the service sent
};

QCoro::Task<std::optional<ChatHistory::Page>> ChatHistory::fetchPage(qint64 anchor, int limitAfter, int limitBefore)
{
    const OpenChat::Guard guard = m_chat.guard();
    const QByteArray chatKey = m_chat.chatKey();
    const QJsonObject answer =
        co_await m_chat.api().getChatHistory(m_chat.contactId(), anchor, limitAfter, limitBefore);
    if (!guard.current())
        co_return std::nullopt;
    const QJsonArray items = messagesOf(answer);
    Page page;
    page.itemCount = items.size();
    const int offset = IsoTime::localUtcOffsetNow();
    const QHash<qint64, MessageModel> none;
    for (const QJsonValue &value : items) {
        const QJsonObject item = withPlainSize(value.toObject());
        const std::optional<MessageModel> parsed = co_await parseAndDecryptMessage(item, chatKey, offset, none);
        if (!guard.current())
            co_return std::nullopt;
        if (parsed)
            page.messages.append(*parsed);
    }
    MessageListModel::sortByCreatedAt(page.messages);
    co_return page;
}

QCoro::Task<void> ChatHistory::catchUp()
{
    // After a reconnect: what came while the socket was away, from the newest confirmed item on.
    MessageListModel &model = *m_chat.model();
    if (m_isLoadingNewer || model.hasMoreNewer() || !m_chat.hasChatKey() || !m_placed)
        co_return;
    std::optional<qint64> newest;
    for (qsizetype i = model.count() - 1; i >= 0 && !newest; --i)
        newest = model.at(i).id();
    if (!newest)
        co_return;
    log(u"[DEBUG] Догрузка после переподключения от "_s + QString::number(*newest));
    QPointer<ChatHistory> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    try {
        const std::optional<Page> page = co_await fetchPage(*newest, pageSize, 0);
        if (!self || !guard.current() || !page)
            co_return;
        m_newestPagedId = newestIdOf(page->messages, m_newestPagedId);
        QList<MessageModel> fresh = notIn(model, page->messages);
        const Outbox &outbox = m_chat.outbox();
        // A copy of a message deleted here before its confirmation is on its way out.
        fresh.removeIf([&](const MessageModel &m) { return m.id() && outbox.isTakenBack(*m.id()); });
        if (!fresh.isEmpty()) {
            // What the service has goes by its times. This session's items still on their way stay
            // after it, in the order they were written: the service puts them after what it has,
            // and a late copy of one of them, stamped at its arrival, must not go below the next.
            QList<MessageModel> placed;
            QList<MessageModel> waiting;
            for (const MessageModel &m : model.messages()) {
                const bool onItsWay =
                    !m.id() && m.tempId() && outbox.isOwn(*m.tempId()) && !outbox.isConfirmed(*m.tempId());
                (onItsWay ? waiting : placed).append(m);
            }
            placed += fresh;
            MessageListModel::sortByCreatedAt(placed);
            model.setMessages(placed + waiting);
        }
        // More than one page came meanwhile: the rest is paged in as the user scrolls.
        if (page->itemCount >= pageSize)
            model.setHasMoreNewer(true);
    } catch (const std::exception &e) {
        log(u"Ошибка догрузки после переподключения: "_s + failureText(e));
    }
}

QCoro::Task<void> ChatHistory::loadOlderMessages()
{
    MessageListModel &model = *m_chat.model();
    if (m_isLoadingOlder || !model.hasMoreOlder() || model.isEmpty() || !m_chat.hasChatKey())
        co_return;
    setLoadingOlder(true);
    const std::optional<qint64> oldest = model.at(0).id();
    if (!oldest) {
        setLoadingOlder(false);
        co_return;
    }
    log(u"[DEBUG] Загрузка старой истории. Анкер: "_s + QString::number(*oldest));
    QPointer<ChatHistory> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    try {
        const std::optional<Page> page = co_await fetchPage(*oldest, 0, pageSize);
        if (!guard.current()) {
            // Begun for a contact the view no longer shows: it only gives the direction back.
            if (self)
                self->setLoadingOlder(false);
            co_return;
        }
        if (page->itemCount == 0) {
            model.setHasMoreOlder(false);
            setLoadingOlder(false);
            co_return;
        }
        model.prepend(notIn(model, page->messages));
        setLoadingOlder(false);
        if (page->itemCount < pageSize)
            model.setHasMoreOlder(false);
    } catch (const std::exception &e) {
        log(u"Ошибка загрузки старых сообщений: "_s + failureText(e));
        if (self)
            self->setLoadingOlder(false);
    }
}

QCoro::Task<void> ChatHistory::loadNewerMessages()
{
    MessageListModel &model = *m_chat.model();
    if (m_isLoadingNewer || !model.hasMoreNewer() || model.isEmpty() || !m_chat.hasChatKey())
        co_return;
    setLoadingNewer(true);
    // Paged on from the newest message the pages brought: an own message sent meanwhile stands
    // after the messages between, which are still to come.
    const std::optional<qint64> newest = m_newestPagedId ? m_newestPagedId : model.at(model.count() - 1).id();
    if (!newest) {
        setLoadingNewer(false);
        co_return;
    }
    QPointer<ChatHistory> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    try {
        const std::optional<Page> page = co_await fetchPage(*newest, pageSize, 0);
        if (!guard.current()) {
            if (self)
                self->setLoadingNewer(false);
            co_return;
        }
        if (page->itemCount == 0) {
            model.setHasMoreNewer(false);
            setLoadingNewer(false);
            co_return;
        }
        const std::optional<int> first = m_chat.firstReportedIndex();
        appendNewerPage(notIn(model, page->messages));
        m_newestPagedId = newestIdOf(page->messages, m_newestPagedId);
        setLoadingNewer(false);
        if (page->itemCount < pageSize)
            model.setHasMoreNewer(false);
        if (first && *first >= 1) {
            const int index = *first;
            m_chat.afterNextFrame([self, guard, index] {
                if (self && guard.current() && self->m_listAttached)
                    emit self->jumpToIndexRequested(index, 0.0);
            });
        }
    } catch (const std::exception &e) {
        log(u"Ошибка загрузки новых сообщений: "_s + failureText(e));
        if (self)
            self->setLoadingNewer(false);
    }
}

// A newer page goes after the newest message the pages brought, among the own messages sent
// since, in time order; the rest of the list stays as it is.
void ChatHistory::appendNewerPage(const QList<MessageModel> &fresh)
{
    MessageListModel &model = *m_chat.model();
    const std::optional<qsizetype> end = m_newestPagedId ? model.positionOfId(*m_newestPagedId) : std::nullopt;
    if (!end || *end == model.count() - 1) {
        model.append(fresh);
        return;
    }
    QList<MessageModel> messages = model.messages();
    QList<MessageModel> tail = messages.mid(*end + 1) + fresh;
    MessageListModel::sortByCreatedAt(tail);
    messages.resize(*end + 1);
    model.setMessages(messages + tail);
}

void ChatHistory::updateScrollButtonVisibility(const QList<ListPosition> &positions)
{
    if (!m_chat.isOpen() || positions.isEmpty())
        return;
    int min = positions.first().index;
    int max = min;
    std::optional<double> newestEdge;
    for (const ListPosition &p : positions) {
        min = std::min(min, p.index);
        max = std::max(max, p.index);
        if (p.index == 0)
            newestEdge = p.leadingEdge;
    }
    m_chat.setFirstReportedIndex(min);
    const MessageListModel &model = *m_chat.model();
    if (!m_settling && max >= model.count() - olderThreshold)
        loadOlderMessages();
    if (!m_settling && min <= newerThreshold)
        loadNewerMessages();
    const bool show = !newestEdge || *newestEdge < bottomEdgeThreshold;
    setShowScrollToBottom(show);
    if (!show && m_placed && bottomReadCheck)
        bottomReadCheck();
}

void ChatHistory::scrollToMessage(std::optional<qint64> id)
{
    if (!id || !m_listAttached)
        return;
    const MessageListModel &model = *m_chat.model();
    const std::optional<qsizetype> position = model.positionOfId(*id);
    if (!position)
        return;
    const int index = std::min(model.listIndexOf(*position), model.rowCount() - 1);
    emit scrollToIndexRequested(index, scrollDurationMs, 0.5);
}

void ChatHistory::contentResized()
{
    if (m_returning || !m_listAttached || m_chat.model()->isEmpty())
        return;
    std::optional<int> index;
    double alignment = 0.0;
    if (m_restAnchor) {
        if (const std::optional<qsizetype> at = m_chat.model()->positionOfId(*m_restAnchor)) {
            index = m_chat.model()->listIndexOf(*at);
            alignment = 0.5;
        }
    } else if (m_restsAtNewest) {
        index = 0;
    }
    if (!index)
        return;
    // Laying the jump out changes heights again: that is this same return, not another.
    m_returning = true;
    emit jumpToIndexRequested(*index, alignment);
    m_returning = false;
}

void ChatHistory::userMoved()
{
    m_restAnchor.reset();
    m_restsAtNewest = false;
}

void ChatHistory::scrollToBottom()
{
    m_restAnchor.reset();
    m_restsAtNewest = true;
    if (!m_chat.model()->isEmpty() && m_listAttached) {
        // The heights its layout brings are part of this jump.
        m_returning = true;
        emit jumpToIndexRequested(0, 0.0);
        m_returning = false;
    }
}

MessageType ChatHistory::parseMessageTypeString(const std::optional<QString> &text)
{
    return OpenChat::messageTypeOf(text);
}

std::optional<int> ChatHistory::firstReportedIndex() const
{
    return m_chat.firstReportedIndex();
}

QCoro::Task<std::optional<MessageModel>> ChatHistory::parseAndDecryptMessage(QJsonObject item, QByteArray chatKey,
                                                                             int offsetSeconds,
                                                                             QHash<qint64, MessageModel> known)
{
    const FrameReader r(item);
    const std::optional<qint64> id = r.id({"id"_L1});
    if (!id)
        co_return std::nullopt;
    // Read before the first wait: the state may be gone after it.
    const qint64 myId = m_chat.myUserId();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    try {
        MessageModel::Fields f;
        f.id = id;
        f.senderId = r.id({"sender_id"_L1, "senderId"_L1}).value_or(0);
        f.receiverId = r.id({"receiver_id"_L1, "receiverId"_L1}).value_or(0);
        const auto k = known.constFind(*id);
        const MessageModel *knownModel = k == known.cend() ? nullptr : &*k;
        f.editedAt = shifted(r.time({"edited_at"_L1, "editedAt"_L1}), offsetSeconds);
        std::optional<QString> sealedContent;
        if (knownModel && knownModel->editedAt() == f.editedAt && !m_sealedIds.contains(*id)) {
            f.text = knownModel->text();
            f.replyToText = knownModel->replyToText();
        } else {
            // Missing content is the empty text, which does not decrypt.
            const QString content = r.text({"content"_L1, "text"_L1}).value_or(QString());
            const std::optional<QString> reply = r.text({"reply_to_text"_L1, "replyToText"_L1});
            try {
                f.text = co_await m_chat.openText(content, chatKey);
                f.replyToText = co_await m_chat.decryptReplyText(reply, chatKey);
            } catch (const std::exception &e) {
                // A row of an own message that never reached the service is of no use unread.
                if (Outbox::isTemporaryId(*id))
                    throw;
                // Kept as not decrypted, as it showed when it came: a later key of the contact
                // may still open it.
                log(u"Ошибка парсинга/дешифровки сообщения "_s + QString::number(*id) + u": "_s + failureText(e));
                f.text = CryptoService::undecryptableText(failureText(e));
                f.replyToText = reply;
                sealedContent = content;
            }
        }
        const std::optional<QDateTime> deliveredAt = r.time({"delivered_at"_L1, "deliveredAt"_L1});
        const std::optional<QDateTime> readAt = r.time({"read_at"_L1, "readAt"_L1});
        if (readAt)
            f.status = MessageStatus::read;
        else if (f.senderId == myId && !deliveredAt)
            f.status = MessageStatus::sent;
        else
            f.status = MessageStatus::delivered;
        f.fileId = r.text({"file_id"_L1, "fileId"_L1});
        const std::optional<QString> itemFileName = r.text({"file_name"_L1, "fileName"_L1});
        // Everything below the next wait is read from the item alone.
        const QString timeText =
            r.text({"timestamp"_L1, "createdAt"_L1}).value_or(IsoTime::write(QDateTime::currentDateTime()));
        const std::optional<QDateTime> created = IsoTime::parse(timeText);
        if (!created)
            throw AppError(u"FormatException: Invalid date format"_s);
        f.createdAt = IsoTime::addLocalOffset(*created, offsetSeconds);
        f.isMe = f.senderId == myId;
        f.replyToId = r.id({"reply_to_id"_L1, "replyToId"_L1});
        f.messageType = OpenChat::messageTypeOf(r.text({"message_type"_L1, "messageType"_L1}));
        f.encryptedKey = r.text({"encrypted_key"_L1, "encryptedKey"_L1, "encryptedFileKey"_L1});
        f.fileSize = r.id({"file_size"_L1, "fileSize"_L1});
        const std::optional<QString> knownFile =
            knownModel ? knownModel->localFile() : std::optional<QString>();

        f.localFile = co_await DecryptedFiles::findExisting(db, f.fileId, f.isMe);
        if (knownFile)
            f.localFile = knownFile;
        if (f.localFile)
            f.fileName = QFileInfo(*f.localFile).fileName();
        else if (itemFileName)
            f.fileName = f.fileId ? DecryptedFiles::safeBaseName(itemFileName, *f.fileId) : itemFileName;
        else if (f.fileId)
            f.fileName = u"file_"_s + *f.fileId;
        if (sealedContent) {
            m_sealedIds.insert(*id);
            if (sealedShown)
                sealedShown(*id, *sealedContent, f.replyToText);
        } else {
            m_sealedIds.remove(*id);
        }
        co_return MessageModel(std::move(f));
    } catch (const std::exception &e) {
        log(u"Ошибка парсинга/дешифровки сообщения "_s + QString::number(*id) + u": "_s + failureText(e));
    }
    co_return std::nullopt;
}
