/*
 * Turns a contact's profile into the strings the chat list, its search and the notifications show.
 * oneLine() strips line and direction controls, and joined() builds "name surname" on top of it.
 * displayName() and senderDisplayName() each pick a name; initials() reduces a name to at most two
 * visible graphemes via firstGrapheme(). preview() and timeText() produce the row's second line
 * and time, and the search helpers match a query and label the results.
 */
#include "presentation/widgets/chat_list_texts.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ChatListTexts {

namespace {

QString joined(const QString &first, const QString &last)
{
    // Trimming after the join drops the blank left by an empty part: "Ann" and "" give "Ann", two
    // empty parts give "".
    return oneLine(first + u' ' + last).trimmed();
}

bool isDirectionControl(char16_t c)
{
    // The Unicode embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to U+2069).
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineControl(char16_t c)
{
    // C0 controls such as tab and newline, DEL with the C1 range, and the line and paragraph
    // separators.
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

bool isPlaceholderName(const QString &value)
{
    const QString lower = value.toLower();
    // Compared in lower case, so any capitalisation counts, and an empty value is a placeholder
    // too.
    return lower == u"unknown"_s || lower == u"uncnown"_s || lower == u"null"_s || lower.isEmpty();
}

} // namespace

QString oneLine(const QString &text)
{
    const auto changes = [](QChar c) { return isLineControl(c.unicode()) || isDirectionControl(c.unicode()); };
    // Most names hold none: they are handed back without a copy.
    if (std::none_of(text.cbegin(), text.cend(), changes))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (isDirectionControl(c.unicode()))
            continue;
        // Direction controls are dropped while line controls become blanks: "A\nB" followed by
        // U+202E gives "A B". Joiners such as U+200D are in neither set and stay.
        out += isLineControl(c.unicode()) ? QChar(u' ') : c;
    }
    return out;
}

QString firstGrapheme(const QString &word)
{
    // Direction overrides, zero-width characters and marks without a letter draw nothing of
    // their own: an initial made of them is an empty avatar, an override one turned backwards.
    const auto drawsNothing = [](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Other_Format:
        case QChar::Other_Control:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return true;
        default:
            return QChar::isSpace(c);
        }
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype start = 0;
    while (start < word.size()) {
        // At the end of the text the finder gives no further boundary; the last cluster then runs
        // to the end of the word.
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = word.size();
        const QString grapheme = word.mid(start, end - start);
        // Only the cluster's first code point is classed. An empty cluster yields 0, a control, so
        // it is skipped; a zero-width space before "é" is skipped and "é" is returned.
        if (!drawsNothing(grapheme.toUcs4().value(0)))
            return grapheme;
        start = end;
    }
    return QString();
}

QString displayName(const Contact &contact, const QString &localName)
{
    if (!localName.isEmpty())
        return localName;
    // Only the exact, case-sensitive "Unknown" is dropped here; name "Unknown" with surname "Lee"
    // gives "Lee". The local name is returned as given, not passed through oneLine().
    const auto part = [](const QString &value) { return value == u"Unknown"_s ? QString() : value; };
    return joined(part(contact.name()), part(contact.surname()));
}

QString initials(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return u"?"_s;
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList words = trimmed.split(blanks, Qt::SkipEmptyParts);
    QString out;
    int taken = 0;
    for (qsizetype i = 0; i < words.size() && taken < 2; ++i) {
        const QString first = firstGrapheme(words.at(i));
        if (first.isEmpty())
            continue;
        out += first.toUpper();
        ++taken;
    }
    return out.isEmpty() ? u"?"_s : out;
}

QString typePlaceholder(MessageType type)
{
    switch (type) {
    case MessageType::image:
        return u"[Фото]"_s;
    case MessageType::video:
        return u"[Видео]"_s;
    case MessageType::file:
        return u"[Файл]"_s;
    case MessageType::videoNote:
        return u"[Кружок]"_s;
    case MessageType::voiceNote:
        return u"[Голосовое]"_s;
    case MessageType::text:
        break;
    }
    return QString();
}

Preview preview(const Contact &contact)
{
    if (!contact.lastMessage())
        return {u"Нет сообщений"_s, false, false};
    const MessageType type = contact.lastMessageType();
    if (contact.lastMessage()->trimmed().isEmpty())
        return {typePlaceholder(type), true, true};
    // Every attachment goes out with the photo's preview text: the type tells what it is.
    if (*contact.lastMessage() == typePlaceholder(MessageType::image) && type != MessageType::image &&
        type != MessageType::text)
        return {typePlaceholder(type), true, true};
    return {*contact.lastMessage(), false, true};
}

QString timeText(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return QString();
    // Only UTC times are converted to local time; other specs are formatted as stored, on a
    // 24-hour clock.
    const QDateTime local = time->timeSpec() == Qt::UTC ? time->toLocalTime() : *time;
    return local.toString(u"HH:mm"_s);
}

bool matchesContact(const Contact &contact, const QString &localName, const QString &query)
{
    // A local name, once set, is the only thing searched. An empty query matches every contact,
    // since contains("") is true.
    if (!localName.isEmpty())
        return localName.toLower().contains(query);
    return joined(contact.name(), contact.surname()).toLower().contains(query) ||
           contact.username().toLower().contains(query) ||
           contact.phone().value_or(QString()).toLower().contains(query);
}

QString resultTitle(const Contact &contact, const QString &localName)
{
    const QString name = displayName(contact, localName);
    return name.isEmpty() ? contact.username() : name;
}

QString resultSubtitle(const Contact &contact)
{
    // Contact 42 with no user name gives "ID: 42"; otherwise the subtitle is "@" and the user
    // name.
    return contact.username().isEmpty() ? u"ID: "_s + QString::number(contact.id())
                                        : u"@"_s + contact.username();
}

QString senderDisplayName(const Contact &contact)
{
    const auto part = [](const QString &value) {
        const QString trimmed = value.trimmed();
        // Unlike displayName(), parts are trimmed and the placeholders match in any case, "null"
        // and empty included.
        return isPlaceholderName(trimmed) ? QString() : trimmed;
    };
    const QString full = joined(part(contact.name()), part(contact.surname()));
    if (!full.isEmpty())
        return full;
    const QString user = part(oneLine(contact.username()));
    return user.isEmpty() ? u"Без имени"_s : user;
}

} // namespace ChatListTexts
