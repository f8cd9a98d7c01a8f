#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The system's dialog for choosing one file to open. The shell installs the real one; tests
// install a scripted double.
class FilePicker
{
public:
    struct Request
    {
        // What the file is for ("avatar", "wallpaper", …): the dialog's title follows from it.
        QString purpose{};
        // Name filters as the dialog shows them, e.g. "Изображения (*.png *.jpg)"; empty: any file.
        QStringList nameFilters{};
    };

    virtual ~FilePicker() = default;

    // The chosen file's local path; none when the user cancels or no dialog can be shown.
    virtual QCoro::Task<std::optional<QString>> pickFile(Request request) = 0;

    // The dialog's title for what the file is for.
    static QString dialogTitle(const Request &request);
    // The filter of the image files the client can show.
    static QStringList imageFilters();
    // One image for the purpose from the process's picker; none without one or when cancelled.
    static QCoro::Task<std::optional<QString>> pickImage(QString purpose);

    // The process-wide picker; null until one is installed.
    static std::shared_ptr<FilePicker> instance();
    static void setInstance(std::shared_ptr<FilePicker> picker);
};
