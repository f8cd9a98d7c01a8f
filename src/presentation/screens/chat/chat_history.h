#pragma once

#include "data/models/message_model.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QQmlEngine>

#include <chrono>
#include <functional>
#include <optional>

class OpenChat;

// One list item the view has laid out in its viewport. Edges are measured from the list's start
// edge (its bottom: the list is drawn bottom up) as fractions of the viewport's extent.
struct ListPosition
{
    int index = 0;
    double leadingEdge = 0;  // where the item starts
    double trailingEdge = 0; // where it ends
};

// The conversation's history: the stored messages and the first page around the first unread
// message when the view opens, older and newer pages while the user scrolls, the list's position
// listener, scrolling to a message and to the bottom, and how a history item becomes a message.
//
// It owns the paging state and the list's resting place; the messages themselves are the open
// chat's list, which the live events change too. The face calls it (opening, the list's
// reports, the view's scroll requests); it calls no other part: the read checks it asks for are
// hooks the face sets.
class ChatHistory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The conversation's state owns its history.")
    Q_PROPERTY(bool showScrollToBottom READ showScrollToBottom NOTIFY showScrollToBottomChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY loadingChanged)
    Q_PROPERTY(bool isLoadingNewer READ isLoadingNewer NOTIFY loadingChanged)
    // The view's list exists: scrolls are asked of it only then.
    Q_PROPERTY(bool listAttached READ listAttached WRITE setListAttached NOTIFY listAttachedChanged)

public:
    // Every page asks for this many messages in its direction; fewer means that end is reached.
    static constexpr int pageSize = 20;
    // Older pages load when the last visible index comes this close to the oldest message.
    static constexpr int olderThreshold = 5;
    // Newer pages load when the first visible index is this low.
    static constexpr int newerThreshold = 2;
    // The newest item's leading edge below which the scroll-to-bottom button shows.
    static constexpr double bottomEdgeThreshold = -0.005;
    static constexpr int scrollDurationMs = 400;

    explicit ChatHistory(OpenChat &chat, QObject *parent = nullptr);

    bool showScrollToBottom() const { return m_showScrollToBottom; }
    bool isLoadingOlder() const { return m_isLoadingOlder; }
    bool isLoadingNewer() const { return m_isLoadingNewer; }
    bool listAttached() const { return m_listAttached; }
    void setListAttached(bool attached);

    // The first load of the view's contact; never throws.
    QCoro::Task<void> initialLoad();
    QCoro::Task<void> loadHistory();
    QCoro::Task<void> loadOlderMessages();
    QCoro::Task<void> loadNewerMessages();
    // After a reconnect: the messages newer than the newest confirmed item, merged in.
    QCoro::Task<void> catchUp();

    // The list reported the items in its viewport.
    void updateScrollButtonVisibility(const QList<ListPosition> &positions);
    // An animated scroll that centres the message; nothing when it is not loaded.
    void scrollToMessage(std::optional<qint64> id);
    // A jump to the newest end (in history mode, to the newer loader).
    Q_INVOKABLE void scrollToBottom();
    // The list was laid out at other heights (a picture learned its size, rows came or went, the
    // viewport changed): until the user moves it, it goes back to where the first page rests.
    Q_INVOKABLE void contentResized();
    // The user moved the list: where it rests is the user's from now on.
    Q_INVOKABLE void userMoved();
    // The list rests at the first page's anchor: it may stand lower than the middle, at the
    // newest end, while the anchor stays in view there.
    Q_INVOKABLE bool restsAtAnchor() const { return m_restAnchor.has_value(); }
    // The smallest list index of the last report; none before the first.
    std::optional<int> firstReportedIndex() const;
    // The first page stands where it opens (the newest end or the anchor): before that the list's
    // interim positions read nothing.
    bool isPlaced() const { return m_placed; }

    // One history item or stored row as a message; none when it has no id or does not parse
    // (logged); one whose texts do not decrypt stands as not decrypted, so that it is shown
    // as it was when it came live. offsetSeconds is added to its times; known maps ids to messages already
    // decrypted, whose texts are taken when their edit time is unchanged.
    QCoro::Task<std::optional<MessageModel>> parseAndDecryptMessage(QJsonObject item, QByteArray chatKey,
                                                                    int offsetSeconds,
                                                                    QHash<qint64, MessageModel> known);
    // "voicenote", "videonote", "image", "video", "file" in any case; anything else is text.
    static MessageType parseMessageTypeString(const std::optional<QString> &text);

    // The waits after the first page's frame; tests shorten them.
    std::chrono::milliseconds anchorScrollDelay{150};
    std::chrono::milliseconds readCheckDelay{500};

    // The read checks after the first page and at the bottom; the read receipts set them.
    std::function<void()> initialReadCheck;
    std::function<void()> bottomReadCheck;
    // A message was put up as not decrypted: its texts as stored, for when a new key comes.
    std::function<void(qint64 id, const QString &content, const std::optional<QString> &replyText)> sealedShown;

signals:
    void showScrollToBottomChanged();
    void loadingChanged();
    void listAttachedChanged();
    // Asks the list to jump, or to scroll over durationMs with an ease in and out, so that the
    // item at index stands at alignment (0 the start edge, 0.5 the middle).
    void jumpToIndexRequested(int index, double alignment);
    void scrollToIndexRequested(int index, int durationMs, double alignment);
    // A first load of the shown contact has ended, with the service's page merged or not.
    void historyLoaded(bool merged);
    // The first page stands where it opens; what the list shows now may be read.
    void placed();

private:
    void setShowScrollToBottom(bool show);
    void setLoadingOlder(bool loading);
    void setLoadingNewer(bool loading);
    void mergeFirstPage(QList<MessageModel> page, qsizetype itemCount, std::optional<qint64> anchor,
                        int olderWithId, int newerWithId);
    // Places the list once it is laid out; withPage false: it rests at the stored rows alone.
    void afterFirstPage(std::optional<qint64> anchor, bool withPage);
    void appendNewerPage(const QList<MessageModel> &fresh);
    // A stored row under a temporary id as the item it was before the service confirmed it.
    static MessageModel asUnconfirmed(const MessageModel &row);
    void forgetArrived(const QList<MessageModel> &page);
    // A page of scrolling, parsed and sorted; none when the view moved on meanwhile.
    struct Page;
    QCoro::Task<std::optional<Page>> fetchPage(qint64 anchor, int limitAfter, int limitBefore);

    OpenChat &m_chat;
    bool m_showScrollToBottom = false;
    bool m_isLoadingOlder = false;
    bool m_isLoadingNewer = false;
    bool m_listAttached = false;
    bool m_settling = false; // the first page is being placed: no paging from its interim positions
    bool m_placed = false;
    // Items put up as not decrypted: a stored copy of one is no text to take for the service's.
    QSet<qint64> m_sealedIds;
    // Where the list rests until the user moves it: the first page's anchor, or else the newest
    // end when m_restsAtNewest.
    std::optional<qint64> m_restAnchor;
    bool m_restsAtNewest = false;
    bool m_returning = false; // a jump is being laid out: its own heights bring no other
    // The newest id the first page and the newer pages brought: where the next newer page begins.
    std::optional<qint64> m_newestPagedId;
};
