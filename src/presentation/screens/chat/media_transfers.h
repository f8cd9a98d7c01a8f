#pragma once

#include "data/models/message_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class OpenChat;

// The decrypted local files of the open conversation's media: where each file id's copy lives in
// the media folder, whether a copy there is complete, its download and decryption as a stream
// with progress, stopping it, opening it in the viewer, a copy in the downloads folder and the
// file manager. One download runs per file id; closing the conversation cancels them all.
//
// Names come from peers and the service: every name becomes one safe base name inside the media
// folder, and a target is created exclusively (and marked for its file id) when it is chosen, and
// held until its download fills it or the reservation is withdrawn, so two files never share one.
// A check never deletes a file this client did not write for that file id. A download is complete
// only when its length is the announced plain size. The names and places themselves are
// DecryptedFiles'.
//
// It owns the downloads under way and their progress in the open chat's list. The face calls it
// (the bubbles' actions, a message that came without its size, closing); it calls no other part.
class MediaTransfers : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loadingDialogShown READ loadingDialogShown NOTIFY loadingDialogChanged)

public:
    explicit MediaTransfers(OpenChat &chat, QObject *parent = nullptr);
    ~MediaTransfers() override;

    // --- operations of the conversation ---

    QCoro::Task<void> ensureFileDecrypted(MessageModel message, bool dontLoad = false);
    void stopFileLoading(const MessageModel &message);
    QCoro::Task<void> openFullScreenMedia(MessageModel message);
    QCoro::Task<void> saveFileToDownloads(MessageModel message);
    QCoro::Task<void> showInExplorer(MessageModel message);

    // The recorded target of the file id, chosen (and recorded) now when none is; none for an
    // unsafe id or a folder that takes no file.
    QCoro::Task<std::optional<QString>> getCachedDecryptedFile(QString fileId, std::optional<QString> fileName);
    QCoro::Task<std::optional<QString>> getOriginalFileName(QString fileId, std::optional<QString> fileName);
    // An existing local file of the file id (see DecryptedFiles::findExisting).
    QCoro::Task<std::optional<QString>> findExistingCachedDecryptedFile(std::optional<QString> fileId, bool ownFile);
    int findMessageIndex(const MessageModel &message) const;
    // The service's size and name of a file its message came without, asked once per file id;
    // the item takes them.
    QCoro::Task<void> learnSize(MessageModel message);

    bool isDownloading(const QString &fileId) const { return m_active.contains(fileId); }
    // Cancels every running download and deletes its partial file.
    void cancelAll();

    bool loadingDialogShown() const { return m_loadingDialog; }
    void showLoadingDialog();
    void closeLoadingDialog();

    // How the viewer opens; by default the "/media-viewer" page pushed on the root navigator.
    std::function<void(const QString &path, bool isVideo)> openViewer;
    // How the file manager is asked; by default org.freedesktop.FileManager1.ShowItems on the
    // session bus. Answers the failure's text, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString path)> revealInFileManager;

    static constexpr int snackBarMs = 4000;

signals:
    void loadingDialogChanged();
    // The download of the file id ended: completed, failed, stopped or cancelled.
    void downloadEnded(const QString &fileId);
    // A fetch asked for with ensureFileDecrypted (not a check) returned, however it went.
    void fetchFinished(const QString &fileId);

private:
    struct Active;
    QCoro::Task<void> download(MessageModel message, std::shared_ptr<Active> active);
    QCoro::Task<QByteArray> chatKeyOfFile(QString wrappedKey);
    // The service's size and name of a file as item changes, the size as the plain length; none
    // when it gives no size that an encrypted body can have.
    QCoro::Task<std::optional<MessageModel::Changes>> remoteSize(QString fileId);
    // The download's own file and its recorded name go; the id reserves afresh next time.
    void withdraw(const QString &fileId, const QString &target);
    void finishActive(const QString &fileId, const std::shared_ptr<Active> &active);
    void updateItem(const MessageModel &message, const MessageModel::Changes &changes);
    void setProgress(const QString &fileId, qint64 done, qint64 total);
    QCoro::Task<std::optional<QString>> localFileOf(MessageModel message);

    OpenChat &m_chat;
    QHash<QString, std::shared_ptr<Active>> m_active;
    QSet<QString> m_sizesAsked;
    bool m_loadingDialog = false;
};
