#pragma once

#include "data/models/message_model.h"
#include "logic/outbox.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ChatScreenState;

// Sending what the input bar holds: the message shows at once as an optimistic item, is encrypted
// with the chat key, an attached file is encrypted into a temporary file and uploaded, and one
// "private_message" frame goes to the socket. Runs may overlap; each finds its own item by its
// temporary id.
class SendPipeline : public QObject
{
    Q_OBJECT
public:
    explicit SendPipeline(ChatScreenState &state);

    // One run; never throws. The input is taken and cleared before the first wait.
    QCoro::Task<void> sendMessage();

    // The square crop of a recorded video note: the processed file, or none when it failed. Until
    // the recorder sets it, the recorded file goes as it is; tests make it fail.
    std::function<QCoro::Task<std::optional<QString>>(QString file)> compressAndCropVideoNote;

    // A fresh temporary id: milliseconds since the epoch, above every id given before.
    qint64 newTempId();

    // The item of this temporary id was deleted before the service confirmed it: its run stops
    // before the frame, and a confirmation that comes anyway is taken back.
    void withdraw(qint64 tempId) { Outbox::instance().withdraw(tempId); }
    bool isWithdrawn(qint64 tempId) const { return Outbox::instance().isWithdrawn(tempId); }

    // The failure's snack bar: above the floating input bar, for this long.
    static constexpr int failureSnackBarMs = 5000;
    static constexpr int failureSnackBarBottomMargin = 90;
    static constexpr int failureSnackBarSideMargin = 10;
    // Previews are cut to this many UTF-16 code units.
    static constexpr qsizetype previewLength = 500;

signals:
    // A run ended; sent is false when it failed (the input is back then).
    void runFinished(qint64 tempId, bool sent);

private:
    struct Run;
    QCoro::Task<void> send(Run &run);
    void restoreInput(const Run &run);
    void setProgress(qint64 tempId, qint64 done, qint64 total);

    ChatScreenState &m_state;
    qint64 m_lastTempId = 0;
};
