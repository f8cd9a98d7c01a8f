/*
 * Holds the process-wide picker behind a mutex and builds image requests for it; pickImage() takes
 * the installed picker and awaits its dialog.
 */
#include "platform/file_picker.h"

#include <QMutex>

using namespace Qt::StringLiterals;

namespace {
QMutex s_mutex;
std::shared_ptr<FilePicker> s_instance;
} // namespace

QString FilePicker::dialogTitle(const Request &request)
{
    if (request.purpose == u"avatar"_s)
        return u"Выберите фото профиля"_s;
    if (request.purpose == u"wallpaper"_s)
        return u"Выберите обои чата"_s;
    // Any other purpose, empty included, gets the generic title.
    return u"Выберите файл"_s;
}

QStringList FilePicker::imageFilters()
{
    return {u"Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"_s};
}

QCoro::Task<std::optional<QString>> FilePicker::pickImage(QString purpose)
{
    // The copy keeps the picker alive across the await, even if setInstance() replaces it
    // meanwhile.
    const std::shared_ptr<FilePicker> picker = instance();
    if (!picker)
        co_return std::nullopt;
    const Request request{.purpose = purpose, .nameFilters = imageFilters()};
    co_return co_await picker->pickFile(request);
}

std::shared_ptr<FilePicker> FilePicker::instance()
{
    QMutexLocker lock(&s_mutex);
    return s_instance;
}

void FilePicker::setInstance(std::shared_ptr<FilePicker> picker)
{
    QMutexLocker lock(&s_mutex);
    s_instance = std::move(picker);
}
