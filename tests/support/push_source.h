#pragma once

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstring>

// A sequential device that hands out what the test pushes, the way a stream being produced
// (an encryptor's output) does; end() marks the end of the stream.
class PushSource : public QIODevice
{
public:
    PushSource() { open(ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }
    void push(const QByteArray &bytes)
    {
        m_data += bytes;
        emit readyRead();
    }
    void end()
    {
        m_ended = true;
        emit readChannelFinished();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_data.isEmpty())
            return m_ended ? -1 : 0;
        const qint64 n = std::min<qint64>(maxSize, m_data.size());
        std::memcpy(data, m_data.constData(), size_t(n));
        m_data.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    bool m_ended = false;
};
