/*
 * Builds a multipart/form-data body as a list of segments: runs of in-memory bytes and device
 * contents of an announced length. addBytes joins consecutive in-memory pieces, and open() appends
 * the closing boundary once. readData() walks the segments from m_current, copying memory and
 * reading sources, and waits when a source has nothing yet. The source's signals are forwarded as
 * readyRead so the reader tries again.
 */
#include "domain/services/multipart_body.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Form-data names travel inside a quoted header parameter: quotes and line breaks are
// percent-encoded the way browsers do, so a file name cannot end the header.
QByteArray quotedParameter(const QString &value)
{
    // Works on the UTF-8 bytes one at a time: every byte of a multibyte character is 0x80 or
    // above, so only ASCII quote, CR and LF are replaced, and a"b becomes a%22b.
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

MultipartBody::MultipartBody(QObject *parent) : QIODevice(parent)
{
    // Sixteen bytes from the system generator give 32 hex digits after the prefix, so the boundary
    // line is unlikely to occur inside any part.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    m_boundary = "zv-form-" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
}

void MultipartBody::addBytes(const QByteArray &bytes)
{
    // A device segment ends a run, so the "\r\n" after a device's content starts a new segment,
    // which the next part's header then joins.
    if (!m_segments.isEmpty() && !m_segments.last().source) {
        m_segments.last().bytes += bytes;
        m_segments.last().length += bytes.size();
        return;
    }
    m_segments.append(Segment{bytes, nullptr, bytes.size(), 0});
}

QByteArray MultipartBody::partHeader(QLatin1StringView name, const QString *fileName) const
{
    QByteArray header = "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" +
                        quotedParameter(QString(name)) + '"';
    if (fileName)
        header +=
            "; filename=\"" + quotedParameter(*fileName) + "\"\r\nContent-Type: application/octet-stream";
    return header + "\r\n\r\n";
}

void MultipartBody::addField(QLatin1StringView name, const QString &value)
{
    addBytes(partHeader(name, nullptr) + value.toUtf8() + "\r\n");
}

void MultipartBody::addFile(QLatin1StringView name, const QString &fileName, const QByteArray &bytes)
{
    addBytes(partHeader(name, &fileName) + bytes + "\r\n");
}

void MultipartBody::addFile(QLatin1StringView name, const QString &fileName, QIODevice *source, qint64 length)
{
    addBytes(partHeader(name, &fileName));
    // The device is counted by its announced length, not by reading it, so totalSize() is known
    // before anything is sent.
    m_segments.append(Segment{{}, source, length, 0});
    connect(source, &QIODevice::readyRead, this, &QIODevice::readyRead);
    // Lets the reader find out that the source ended, early or not.
    connect(source, &QIODevice::readChannelFinished, this, &QIODevice::readyRead);
    connect(source, &QIODevice::aboutToClose, this, &QIODevice::readyRead);
    addBytes("\r\n");
}

bool MultipartBody::open(OpenMode mode)
{
    // The closing boundary is added on the first open only, so totalSize() includes it only once
    // the device is open.
    if (!isOpen())
        addBytes("--" + m_boundary + "--\r\n");
    return QIODevice::open(mode | Unbuffered);
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

qint64 MultipartBody::totalSize() const
{
    qint64 total = 0;
    for (const Segment &s : m_segments)
        total += s.length;
    return total;
}

qint64 MultipartBody::bytesAvailable() const
{
    qint64 available = QIODevice::bytesAvailable();
    for (qsizetype i = m_current; i < m_segments.size(); ++i) {
        const Segment &s = m_segments.at(i);
        if (!s.source) {
            available += s.length - s.done;
            continue;
        }
        // A source holding 500 bytes with 200 still owed adds 200.
        available += std::min(s.source->bytesAvailable(), s.length - s.done);
        break; // nothing past a source that has not been read to its end
    }
    return available;
}

bool MultipartBody::atEnd() const
{
    return m_current >= m_segments.size();
}

qint64 MultipartBody::readData(char *data, qint64 maxSize)
{
    qint64 written = 0;
    while (written < maxSize && m_current < m_segments.size()) {
        Segment &s = m_segments[m_current];
        // A finished memory segment gives want 0 and is only stepped past below.
        const qint64 want = std::min(maxSize - written, s.length - s.done);
        if (!s.source) {
            std::memcpy(data + written, s.bytes.constData() + s.done, size_t(want));
            s.done += want;
            written += want;
        } else if (want > 0) {
            const qint64 got = s.source->read(data + written, want);
            // A read error, or a random-access device at its end while bytes are still owed, means
            // the source ended short; a sequential source returning 0 just has nothing yet. Bytes
            // already copied in this call are returned first, and the next call then reports the
            // error.
            const bool ended = got < 0 || (got == 0 && !s.source->isSequential() && s.source->atEnd());
            if (ended) {
                if (written > 0)
                    return written;
                setErrorString(u"The upload stream ended before its announced length"_s);
                return -1;
            }
            if (got == 0)
                break; // wait for the source's readyRead
            s.done += got;
            written += got;
        }
        if (s.done == s.length)
            ++m_current;
        else if (s.source)
            break;
    }
    // Returning -1 once every segment is consumed tells the reader that the body has ended.
    if (written == 0 && atEnd())
        return -1;
    return written;
}
