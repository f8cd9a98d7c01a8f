#pragma once

#include "data/models/contact_model.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the chat list, its search and the notifications write about a contact.
namespace ChatListTexts {

// The first user-perceived character that draws something: an emoji sequence, a flag or a letter
// with its marks whole; "" when the text has none.
QString firstGrapheme(const QString &text);

// A name from the service as one line: line breaks, tabs and other control characters become
// blanks, and the direction controls (embeddings, overrides, isolates) go, so that a name neither
// hides a second line behind the first nor turns the text after it around. Emoji joiners stay.
QString oneLine(const QString &text);

// The local name when not empty, else name and surname, each dropped when exactly "Unknown".
QString displayName(const Contact &contact, const QString &localName);

// Up to two first characters of the name's words in upper case, each a whole grapheme (an emoji
// is never cut); "?" for a name with nothing to draw.
QString initials(const QString &name);

// The preview placeholder of a message type ("" for text).
QString typePlaceholder(MessageType type);

struct Preview
{
    QString text;
    bool isPlaceholder = false; // shown in italics
    bool hasMessage = false;    // false: "Нет сообщений"
};
Preview preview(const Contact &contact);

// Hour and minute of the last message in local time; empty without one.
QString timeText(const std::optional<QDateTime> &time);

// The search's match rule; the query is already trimmed and lower case.
bool matchesContact(const Contact &contact, const QString &localName, const QString &query);

// A search result's title and subtitle.
QString resultTitle(const Contact &contact, const QString &localName);
QString resultSubtitle(const Contact &contact);

// A notification's title: the profile's names without placeholders, else the user name, else
// "Без имени". Local names are not used.
QString senderDisplayName(const Contact &contact);

} // namespace ChatListTexts
