#pragma once

#include "data/models/contact_model.h"
#include "data/models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <optional>

class OpenChat;

// What a bubble's menu does to a message: edit an own one, delete it, or forward any message to a
// chat chosen in the forward picker (this chat included).
//
// An edit, a deletion or a forward that has begun outlives its view: what it needs of the open
// chat is taken before the first wait, and the list is touched only while the guard holds. The
// view calls it through the face (the bubble's menu, the edit dialog's answers).
class MessageActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The conversation's state owns its actions.")
public:
    explicit MessageActions(OpenChat &chat, QObject *parent = nullptr);

    // Each never throws.
    QCoro::Task<void> editMessage(MessageModel message);
    QCoro::Task<void> deleteMessage(MessageModel message);
    QCoro::Task<void> showForwardContactPicker(MessageModel message);
    QCoro::Task<void> forwardMessage(MessageModel message, Contact target);

    // The edit dialog's buttons: "Сохранить" (accepted) or "Отмена", with the field's text.
    Q_INVOKABLE void answerEdit(bool accepted, const QString &text);
    // Closed by a tap outside it: no answer at all.
    Q_INVOKABLE void dismissEdit();

    // Where the forward's target comes from; empty: the forward picker as a page of the root
    // navigator. Answers none when the user went back.
    std::function<QCoro::Task<std::optional<Contact>>()> pickForwardTarget;

    // The forward's failure snack bar shows this long.
    static constexpr int forwardFailureSnackBarMs = 4000;
    static constexpr qsizetype previewLength = 500;

signals:
    // The view shows the edit dialog with this text and answers it.
    void editDialogRequested(const QString &text);
    void editDialogClosed();
    void forwardPickerClosed();
    // A forward ended; failed with the snack bar's text, else ok.
    void forwardFinished(bool ok);
    // A forward into this chat shows its item at the newest end.
    void forwardShown();

private:
    struct EditAnswer
    {
        quint64 request = 0;
        bool answered = false; // false: dismissed
        bool accepted = false;
        QString text;
    };
    QCoro::Task<std::optional<EditAnswer>> askNewText(QString current);
    QCoro::Task<std::optional<Contact>> openPicker();
    QCoro::Task<void> forward(MessageModel message, Contact target, qint64 tempId, bool sameChat);
    void forwardFailed(const std::exception &error, bool sameChat, qint64 tempId);
    static void showForwardFailure(const std::exception &error);

    OpenChat &m_chat;
    quint64 m_editRequest = 0;
    std::optional<EditAnswer> m_editAnswer;
};
