#pragma once

#include "data/models/message_model.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class OpenChat;

// The attach menu's two pickers: a gallery of images and videos, and any file. The chosen file
// becomes the conversation's pending attachment, an image with a small thumbnail for the input
// bar's preview.
//
// It owns nothing but the picks under way; the view calls it through the face's attachments
// property, and it sets the open chat's input.
class AttachmentPicker : public QObject
{
    Q_OBJECT
public:
    explicit AttachmentPicker(OpenChat &chat, QObject *parent = nullptr);

    // The gallery's extensions, in the order the picker offers them.
    static const QStringList &galleryExtensions();
    // The type of a file from the gallery, by the lower-cased path's ending.
    static MessageType galleryTypeOf(const QString &path);
    // A PNG of the image scaled to cover thumbnailSide × thumbnailSide; none when it cannot be
    // read within Qt's allocation limit (HEIC, a broken or a huge file).
    static std::optional<QByteArray> thumbnailOf(const QString &path);
    static constexpr int thumbnailSide = 120;

    // An entry of the attach menu was chosen: "gallery" or "file"; anything else does nothing.
    Q_INVOKABLE void menuChosen(const QString &value);
    QCoro::Task<void> pickGallery();
    QCoro::Task<void> pickFile();

    // The failures' snack bars show this long.
    static constexpr int failureSnackBarMs = 3000;

signals:
    // A pick ended, with or without a new attachment.
    void pickEnded();

private:
    OpenChat &m_chat;
};
