#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// A message text cut into plain runs and links, and the links' addresses.
namespace MessageText {

struct Span
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool isLink = false;

    bool operator==(const Span &) const = default;
};

// The text's spans from left to right, covering it without gaps; empty for an empty text. A link
// is an optional "http://", "https://" or "ftp://", then a run of ASCII letters, digits and
// "_/-?=%." holding a dot with such a character on either side; a run without any ASCII letter
// or digit ("...") stays plain. One pass over the text, whatever its length. After `maxLinks`
// links (when not negative) the rest of the text stays plain.
QList<Span> tokenize(QStringView text, qsizetype maxLinks = -1);

// The longest run of characters without a blank. Word wrapping takes time growing with the square
// of such a run's length, so a text with a very long one wraps anywhere instead.
qsizetype longestUnbrokenRun(QStringView text);

// What a tap on the link opens: the link as written when it carries its scheme, else "https://"
// in front of it.
QString linkAddress(QStringView link);

// The address, when it is an http, https or ftp address with a host; none otherwise.
std::optional<QUrl> openableUrl(QStringView link);

// The text as rich text for a text view: every character escaped and shown as written, one
// document position per character (selections map straight back to the text), links styled and
// carrying their own text as the target. Nothing in it names a resource to load.
QString richText(QStringView text, const QList<Span> &spans);

// The text for a plain text view, also one document position per character: the "\r" of each
// "\r\n" becomes an invisible character, where the view would drop it.
QString plainText(QStringView text);

} // namespace MessageText
