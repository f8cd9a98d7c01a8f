#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

// Hands a video file to the system's default player. The file and its name come from a peer and
// the system picks the program by the name, so it opens only a regular file whose content is a
// video and whose name says video too.
class VideoFileOpener : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit VideoFileOpener(QObject *parent = nullptr) : QObject(parent) {}
    static VideoFileOpener *create(QQmlEngine *, QJSEngine *);

    // The failure's text, or none once the system took the file.
    static std::optional<QString> open(const QString &path);

    // The tap on a video note's fallback tile: a failure is logged.
    Q_INVOKABLE bool openFromFallback(const QString &path);
};
