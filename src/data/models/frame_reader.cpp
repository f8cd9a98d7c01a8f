#include "data/models/frame_reader.h"

#include "core/iso_time.h"

#include <QCborValue>
#include <QLocale>

using namespace Qt::StringLiterals;

QJsonValue FrameReader::value(Keys keys) const
{
    for (QLatin1StringView key : keys) {
        const QJsonValue v = m_object.value(key);
        if (!v.isUndefined() && !v.isNull())
            return v;
    }
    return QJsonValue(QJsonValue::Undefined);
}

std::optional<QString> FrameReader::text(Keys keys) const
{
    return textOf(value(keys));
}

std::optional<qint64> FrameReader::id(Keys keys) const
{
    return idOf(value(keys));
}

std::optional<QDateTime> FrameReader::time(Keys keys) const
{
    const std::optional<QString> t = text(keys);
    return t ? IsoTime::parse(*t) : std::nullopt;
}

std::optional<QString> FrameReader::textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double: {
        // Integral numbers are kept as integers by the JSON reader, however they were written.
        const QCborValue c = QCborValue::fromJsonValue(value);
        if (c.isInteger())
            return QString::number(c.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> FrameReader::idOf(const QJsonValue &value)
{
    const std::optional<QString> t = textOf(value);
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qint64 n = t->toLongLong(&ok, 10);
    return ok ? std::optional(n) : std::nullopt;
}

std::optional<QDateTime> FrameReader::serviceTimeOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const std::optional<QDateTime> parsed = IsoTime::parse(value.toString());
    return parsed ? std::optional(IsoTime::addLocalOffset(*parsed)) : std::nullopt;
}
