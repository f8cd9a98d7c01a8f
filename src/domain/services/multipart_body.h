#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QLatin1StringView>
#include <QList>
#include <QString>

// A multipart/form-data request body that is read as a stream: field and file parts in the order
// they are added, a file part either held in memory or read from a device of known length as the
// request is sent. The device is read exactly once, front to back, so it may be sequential.
class MultipartBody : public QIODevice
{
    Q_OBJECT
public:
    explicit MultipartBody(QObject *parent = nullptr);

    void addField(QLatin1StringView name, const QString &value);
    void addFile(QLatin1StringView name, const QString &fileName, const QByteArray &bytes);
    // source stays owned by the caller and must outlive the request.
    void addFile(QLatin1StringView name, const QString &fileName, QIODevice *source, qint64 length);

    // Closes the form and opens the device for reading; no part can be added afterwards.
    bool open(OpenMode mode = ReadOnly) override;

    // The value of the request's "Content-Type" header.
    QByteArray contentType() const;
    // The exact number of bytes the body holds: the request's "Content-Length".
    qint64 totalSize() const;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Segment
    {
        QByteArray bytes;
        QIODevice *source = nullptr;
        qint64 length = 0; // of source, or of bytes
        qint64 done = 0;
    };

    void addBytes(const QByteArray &bytes);
    QByteArray partHeader(QLatin1StringView name, const QString *fileName) const;

    QByteArray m_boundary;
    QList<Segment> m_segments;
    qsizetype m_current = 0;
};
