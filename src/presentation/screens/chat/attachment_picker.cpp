/*
 * Runs the attach menu's two file pickers as coroutines. Each checks the chosen path and sets it
 * as the open chat's pending attachment; a gallery pick is typed by its ending, and an image first
 * gets a PNG thumbnail built on a worker thread. After every await, a pick checks that the picker
 * object still exists and the chat is still open, because both can go away while the dialog or the
 * thumbnail is pending. A failure arrives as a std::exception, is logged, and is shown as a
 * floating snack bar only while the chat is open. pickEnded() is emitted on every path that does
 * not return early, failures included.
 */
#include "presentation/screens/chat/attachment_picker.h"

#include "core/app_error.h"
#include "platform/file_picker.h"
#include "presentation/screens/chat/open_chat.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

// The leading dots make a name such as "clipmp4" fail to match while "clip.mp4" matches.
const QStringList &videoEndings()
{
    static const QStringList endings{u".mp4"_s, u".mov"_s, u".avi"_s, u".mkv"_s,
                                     u".webm"_s, u".flv"_s, u".wmv"_s, u".m4v"_s};
    return endings;
}

const QStringList &imageEndings()
{
    static const QStringList endings{u".jpg"_s, u".jpeg"_s, u".png"_s, u".gif"_s,
                                     u".bmp"_s, u".webp"_s, u".heic"_s, u".heif"_s};
    return endings;
}

// The gallery's filter; file systems tell case apart, so each ending stands in both cases.
QStringList galleryFilters()
{
    QStringList patterns;
    // Lower-case patterns come first and upper-case ones after, so the 16 extensions give 32
    // patterns, "*.jpg" … "*.m4v *.JPG" … "*.M4V", all in one filter entry.
    for (const QString &extension : AttachmentPicker::galleryExtensions())
        patterns << u"*."_s + extension;
    for (const QString &extension : AttachmentPicker::galleryExtensions())
        patterns << u"*."_s + extension.toUpper();
    return {u"Фото и видео ("_s + patterns.join(u' ') + u')'};
}

// The chosen file, checked: a path that names a readable file. Throws AppError otherwise.
QString checkedPath(const QString &path)
{
    // pickFile() passes even an empty choice here, so it is reported as an error; pickGallery()
    // treats an empty choice as a cancel and never gets here with one.
    if (path.isEmpty())
        throw AppError(u"у выбранного файла нет пути"_s);
    const QFileInfo info(path);
    // isFile() is false both for a path that does not exist and for a directory.
    if (!info.isFile())
        throw AppError(u"файл не найден: "_s + info.fileName());
    if (!info.isReadable())
        throw AppError(u"файл недоступен для чтения: "_s + info.fileName());
    return path;
}

void showFailure(const QString &text)
{
    SnackBarQueue::instance()->showFloating(text, AttachmentPicker::failureSnackBarMs, ChatInput::snackBarMargins());
}

} // namespace

AttachmentPicker::AttachmentPicker(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat) {}

const QStringList &AttachmentPicker::galleryExtensions()
{
    static const QStringList extensions{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s, u"webp"_s,
                                        u"heic"_s, u"heif"_s, u"mp4"_s, u"mov"_s, u"avi"_s, u"mkv"_s,
                                        u"webm"_s, u"flv"_s, u"wmv"_s, u"m4v"_s};
    return extensions;
}

MessageType AttachmentPicker::galleryTypeOf(const QString &path)
{
    // Lower-casing makes "CLIP.MP4" a video. Any other ending, or none at all, gives a plain file,
    // even though the gallery filter offers only the listed endings.
    const QString lower = path.toLower();
    const auto endsWithAny = [&](const QStringList &endings) {
        return std::any_of(endings.begin(), endings.end(), [&](const QString &e) { return lower.endsWith(e); });
    };
    if (endsWithAny(videoEndings()))
        return MessageType::video;
    if (endsWithAny(imageEndings()))
        return MessageType::image;
    return MessageType::file;
}

std::optional<QByteArray> AttachmentPicker::thumbnailOf(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // When the header gives the size and both sides exceed thumbnailSide, the decoder scales while
    // reading rather than decoding at full size: 4000×3000 is read as 160×120, the smallest size
    // that still covers 120×120.
    if (size.isValid() && std::min(size.width(), size.height()) > thumbnailSide)
        reader.setScaledSize(size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) {
        qInfo().noquote() << u"Миниатюра недоступна: "_s + reader.errorString();
        return std::nullopt;
    }
    // This second pass covers formats whose size was unknown before decoding. An image with a side
    // of 120 or less is left as it is, so 100×500 stays 100×500.
    if (std::min(image.width(), image.height()) > thumbnailSide)
        image = image.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is written into memory; if the encoding fails, there is no thumbnail and no
    // attachment error.
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

void AttachmentPicker::menuChosen(const QString &value)
{
    // The returned tasks are not awaited: menuChosen() returns while the dialog is still open, and
    // each pick ends on its own.
    if (value == u"gallery"_s)
        pickGallery();
    else if (value == u"file"_s)
        pickFile();
}

QCoro::Task<void> AttachmentPicker::pickGallery()
{
    // m_chat is only a reference, so it is touched after an await only once self shows that this
    // object still exists.
    const QPointer<AttachmentPicker> self(this);
    try {
        const std::shared_ptr<FilePicker> picker = FilePicker::instance();
        if (!picker)
            throw AppError(u"окно выбора файла недоступно"_s);
        const FilePicker::Request request{.purpose = u"gallery"_s, .nameFilters = galleryFilters()};
        const std::optional<QString> chosen = co_await picker->pickFile(request);
        // The chat may have closed during the dialog; in that case the choice is dropped without
        // pickEnded().
        if (!self || !m_chat.isOpen())
            co_return;
        // Cancelled, or a file without a path: nothing to attach.
        if (chosen && !chosen->isEmpty()) {
            const QString path = checkedPath(*chosen);
            const MessageType type = galleryTypeOf(path);
            std::optional<QByteArray> thumbnail;
            if (type == MessageType::image) {
                // thumbnailOf() is static and reads only its path argument, so the image decode
                // runs on the thread pool without blocking the interface.
                QFuture<std::optional<QByteArray>> made = QtConcurrent::run(&AttachmentPicker::thumbnailOf, path);
                thumbnail = co_await made;
                if (!self || !m_chat.isOpen())
                    co_return;
            }
            // The shown name is only the file-name part of the path; the thumbnail stays empty for
            // videos and for images it could not read.
            m_chat.input().setAttachment(type, path, QFileInfo(path).fileName(), thumbnail);
        }
    } catch (const std::exception &e) {
        // If the object is gone, the failure is neither logged nor signalled.
        if (!self)
            co_return;
        qInfo().noquote() << u"Ошибка при выборе медиа: "_s + strippedErrorText(e);
        if (m_chat.isOpen())
            showFailure(u"Ошибка при выборе медиа: "_s + strippedErrorText(e));
    }
    emit pickEnded();
}

QCoro::Task<void> AttachmentPicker::pickFile()
{
    const QPointer<AttachmentPicker> self(this);
    try {
        const std::shared_ptr<FilePicker> picker = FilePicker::instance();
        if (!picker)
            throw AppError(u"окно выбора файла недоступно"_s);
        // An empty filter list lets the dialog offer files of any type.
        const FilePicker::Request request{.purpose = u"file"_s, .nameFilters = {}};
        const std::optional<QString> chosen = co_await picker->pickFile(request);
        if (!self || !m_chat.isOpen())
            co_return;
        // Unlike the gallery, any returned string is checked, so an empty one throws inside
        // checkedPath().
        if (chosen) {
            const QString path = checkedPath(*chosen);
            m_chat.input().setAttachment(MessageType::file, path, QFileInfo(path).fileName(), std::nullopt);
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        qInfo().noquote() << u"Ошибка при выборе файла: "_s + strippedErrorText(e);
        if (m_chat.isOpen())
            showFailure(u"Ошибка при выборе файла: "_s + strippedErrorText(e));
    }
    emit pickEnded();
}
