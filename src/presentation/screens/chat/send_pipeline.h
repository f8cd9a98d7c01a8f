#pragma once

#include "data/models/message_model.h"
#include "logic/outbox.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class OpenChat;

// Sending what the input bar holds: the message shows at once as an optimistic item, is encrypted
// with the chat key, an attached file is encrypted into a temporary file and uploaded, and one
// "private_message" frame goes to the socket. Runs may overlap; each finds its own item by its
// temporary id.
//
// A run that has begun belongs to the session's outbox: it holds what it needs of the view and
// goes on when the view goes; only a sign-out ends it. The face starts runs (the send button,
// a finished recording); the run takes the open chat's input and tells the face by signals what
// the other parts do about it.
class SendPipeline : public QObject
{
    Q_OBJECT
public:
    explicit SendPipeline(OpenChat &chat, QObject *parent = nullptr);

    // One run; never throws. The input is taken and cleared before the first wait.
    QCoro::Task<void> sendMessage();

    // The square crop of a recorded video note: the processed file, or none when it failed. Until
    // the recorder sets it, the recorded file goes as it is; tests make it fail.
    std::function<QCoro::Task<std::optional<QString>>(QString file)> compressAndCropVideoNote;

    // The item of this temporary id was deleted before the service confirmed it: its run stops
    // before the frame, and a confirmation that comes anyway is taken back.
    void withdraw(qint64 tempId) { Outbox::instance().withdraw(tempId); }
    bool isWithdrawn(qint64 tempId) const { return Outbox::instance().isWithdrawn(tempId); }

    // The failure's snack bar: above the floating input bar, for this long.
    static constexpr int failureSnackBarMs = 5000;
    // Previews are cut to this many UTF-16 code units.
    static constexpr qsizetype previewLength = 500;

signals:
    // A run is asked for: the user stopped typing.
    void runStarting();
    // The run took the input: the list goes to the newest end, where its item shows.
    void inputTaken();
    // A run ended; sent is false when it failed (the input is back then).
    void runFinished(qint64 tempId, bool sent);

private:
    struct Run;
    QCoro::Task<void> send(Run &run);
    void restoreInput(const Run &run);
    void setProgress(qint64 tempId, qint64 done, qint64 total);
    // The contact's public key as the open chat knows it now, while it shows the run's chat.
    std::optional<QString> knownPublicKey(const Run &run) const;

    OpenChat &m_chat;
};
