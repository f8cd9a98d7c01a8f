#pragma once

#include "presentation/widgets/message_text.h"

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

// The behaviour of one message bubble: its text cut into links once per text, its sizes by
// window width, the footer's texts, the context menu's entries and actions, the last text
// selection and the last primary press. The view binds the message's fields in and forwards the
// request signals to the conversation; the state never talks to the service or the files itself.
class MessageBubbleState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isMe READ isMe WRITE setIsMe NOTIFY isMeChanged)
    // Shown as not decrypted: the text is the failure's, not the message's.
    Q_PROPERTY(bool sealed READ sealed WRITE setSealed NOTIFY sealedChanged)
    Q_PROPERTY(int messageType READ messageType WRITE setMessageType NOTIFY messageTypeChanged)
    Q_PROPERTY(QString fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    Q_PROPERTY(QString localFile READ localFile WRITE setLocalFile NOTIFY localFileChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    Q_PROPERTY(bool isWide READ isWide WRITE setIsWide NOTIFY isWideChanged)

    // What the text view shows: with links, rich text built from the escaped text
    // (MessageText::richText); without, plain text. Either has one position per character.
    Q_PROPERTY(QString displayText READ displayText NOTIFY textChanged)
    Q_PROPERTY(bool hasLinks READ hasLinks NOTIFY textChanged)
    // The text holds a run without blanks too long to wrap at word boundaries in good time.
    Q_PROPERTY(bool wrapAnywhere READ wrapAnywhere NOTIFY textChanged)
    // "HH:mm" of createdAt as given.
    Q_PROPERTY(QString timeText READ timeText NOTIFY createdAtChanged)
    // A ZvIcon name by the status's ordinal; empty for an unknown one.
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY statusChanged)
    // What stands in the media body's place until the media previews come: "[Фото]", …; empty for text.
    Q_PROPERTY(QString mediaPlaceholder READ mediaPlaceholder NOTIFY messageTypeChanged)

    Q_PROPERTY(qreal paddingVertical READ paddingVertical NOTIFY isWideChanged)
    Q_PROPERTY(qreal paddingHorizontal READ paddingHorizontal NOTIFY isWideChanged)
    Q_PROPERTY(qreal replyTextSize READ replyTextSize NOTIFY isWideChanged)
    Q_PROPERTY(qreal textSize READ textSize NOTIFY isWideChanged)
    Q_PROPERTY(qreal footerTextSize READ footerTextSize NOTIFY isWideChanged)

public:
    explicit MessageBubbleState(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isMe() const { return m_isMe; }
    void setIsMe(bool isMe);
    bool sealed() const { return m_sealed; }
    void setSealed(bool sealed);
    int messageType() const { return m_messageType; }
    void setMessageType(int type);
    QString fileId() const { return m_fileId; }
    void setFileId(const QString &fileId);
    QString localFile() const { return m_localFile; }
    void setLocalFile(const QString &localFile);
    int status() const { return m_status; }
    void setStatus(int status);
    QDateTime createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &createdAt);
    bool isWide() const { return m_isWide; }
    void setIsWide(bool isWide);

    const QList<MessageText::Span> &spans() const { return m_spans; }
    QString displayText() const { return m_displayText; }
    bool hasLinks() const { return m_hasLinks; }
    bool wrapAnywhere() const { return m_wrapAnywhere; }
    // A text view takes time growing with the square of a paragraph's links; beyond these the
    // rest of a text stays plain.
    static constexpr qsizetype maxLinks = 1000;
    // Runs without blanks up to this long still wrap at word boundaries.
    static constexpr qsizetype longestWordWrappedRun = 1000;
    QString timeText() const;
    QString statusIcon() const { return statusIconFor(m_status); }
    QString mediaPlaceholder() const;

    qreal paddingVertical() const { return m_isWide ? 12 : 10; }
    qreal paddingHorizontal() const { return m_isWide ? 16 : 14; }
    qreal replyTextSize() const { return m_isWide ? 13 : 12; }
    qreal textSize() const { return m_isWide ? 15.5 : 14; }
    qreal footerTextSize() const { return m_isWide ? 11 : 10; }

    static QString statusIconFor(int status);
    // Three quarters of the window's width, at most 460.
    Q_INVOKABLE static qreal maxWidth(qreal windowWidth);
    // A size in logical pixels as the point size that fonts take, so that 15.5 stays 15.5.
    Q_INVOKABLE static qreal fontPoints(qreal pixels);

    // The last selection in the message text, by its two ends in either order; none when cleared.
    // Storing it changes nothing on screen.
    Q_INVOKABLE void setTextSelection(int base, int extent);
    Q_INVOKABLE void clearTextSelection() { m_textSelection.reset(); }
    std::optional<std::pair<int, int>> textSelection() const { return m_textSelection; }

    // Where the last primary press on the bubble went down, in the overlay's coordinates; null
    // before the first.
    Q_INVOKABLE void setLastTapDown(QPointF position) { m_lastTapDown = position; }
    Q_INVOKABLE QVariant lastTapDown() const;

    // The menu's entries in their order, each a map of "value", "label" and "destructive".
    Q_INVOKABLE QVariantList menuEntries() const;
    // The menu's top-left corner for a press at `pointer`: the menu opens at the 30 by 30
    // rectangle there, to its right when it fits (else ending at the rectangle's right edge) and
    // below its top (else as low as fits), and stays 8 pixels inside the overlay.
    Q_INVOKABLE static QPointF menuPosition(QPointF pointer, QSizeF menuSize, QSizeF overlaySize);
    // Runs the chosen entry; an unknown value does nothing.
    Q_INVOKABLE void handleMenuSelection(const QString &value);

    // Opens a link of the text in the desktop's browser. On failure the reason is logged without
    // the address (it is message text) and nothing else happens. Answers whether it opened.
    Q_INVOKABLE bool openLink(const QString &link);
    // The same, throwing AppError "Could not launch " + the address on failure.
    static void launchLink(QStringView link);

signals:
    void textChanged();
    void isMeChanged();
    void sealedChanged();
    void messageTypeChanged();
    void fileIdChanged();
    void localFileChanged();
    void statusChanged();
    void createdAtChanged();
    void isWideChanged();

    void replyRequested();
    void forwardRequested();
    void editRequested();
    void deleteRequested();
    void showInExplorerRequested();
    void saveToDownloadsRequested();

private:
    bool hasFile() const { return !m_localFile.isEmpty() || !m_fileId.isEmpty(); }
    bool hasSelectedText() const;
    void copySelected() const;

    QString m_text;
    QList<MessageText::Span> m_spans;
    QString m_displayText;
    bool m_hasLinks = false;
    bool m_wrapAnywhere = false;
    bool m_isMe = false;
    bool m_sealed = false;
    int m_messageType = 0;
    QString m_fileId;
    QString m_localFile;
    int m_status = 2;
    QDateTime m_createdAt;
    bool m_isWide = false;
    std::optional<std::pair<int, int>> m_textSelection;
    std::optional<QPointF> m_lastTapDown;
};
