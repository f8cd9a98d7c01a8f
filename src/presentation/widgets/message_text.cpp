#include "presentation/widgets/message_text.h"

#include <QStringBuilder>

#include <algorithm>
#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace MessageText {

namespace {

constexpr std::array<QStringView, 3> schemes = {u"https://", u"http://", u"ftp://"};

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The characters a link's body is made of.
bool isLinkChar(char16_t c)
{
    switch (c) {
    case u'_':
    case u'/':
    case u'-':
    case u'?':
    case u'=':
    case u'%':
    case u'.':
        return true;
    default:
        return isAsciiAlnum(c);
    }
}

qsizetype schemeLength(QStringView text, qsizetype at)
{
    for (QStringView scheme : schemes) {
        if (text.sliced(at).startsWith(scheme))
            return scheme.size();
    }
    return 0;
}

} // namespace

QList<Span> tokenize(QStringView text, qsizetype maxLinks)
{
    const qsizetype n = text.size();
    QList<Span> spans;
    if (n == 0)
        return spans;

    // From each position: where its run of link characters ends, where the next dot stands and
    // whether an ASCII letter or digit comes before the run's end. Built back to front once, so
    // that every question below is answered in constant time.
    std::vector<qsizetype> runEnd(size_t(n) + 1), nextDot(size_t(n) + 1), nextAlnum(size_t(n) + 1);
    runEnd[n] = nextDot[n] = nextAlnum[n] = n;
    for (qsizetype i = n - 1; i >= 0; --i) {
        const char16_t c = text[i].unicode();
        runEnd[i] = isLinkChar(c) ? runEnd[i + 1] : i;
        nextDot[i] = c == u'.' ? i : nextDot[i + 1];
        nextAlnum[i] = isAsciiAlnum(c) ? i : nextAlnum[i + 1];
    }
    // A body from `at` takes its whole run; it needs a dot with a character of the run on both sides.
    const auto bodyEnd = [&](qsizetype at) -> qsizetype {
        if (at >= n || runEnd[at] == at)
            return -1;
        const qsizetype end = runEnd[at];
        return nextDot[at + 1] <= end - 2 ? end : -1;
    };

    qsizetype plainFrom = 0;
    qsizetype at = 0;
    qsizetype links = 0;
    while (at < n && links != maxLinks) {
        const qsizetype start = at;
        qsizetype end = -1;
        if (const qsizetype scheme = schemeLength(text, at))
            end = bodyEnd(at + scheme);
        if (end < 0)
            end = bodyEnd(at);
        if (end < 0) {
            ++at;
            continue;
        }
        at = end;
        if (nextAlnum[start] >= end)
            continue; // dots and signs only: stays part of the plain text
        if (start > plainFrom)
            spans.append({plainFrom, start - plainFrom, false});
        spans.append({start, end - start, true});
        ++links;
        plainFrom = end;
    }
    if (plainFrom < n)
        spans.append({plainFrom, n - plainFrom, false});
    return spans;
}

qsizetype longestUnbrokenRun(QStringView text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

QString linkAddress(QStringView link)
{
    for (QStringView scheme : schemes) {
        if (link.startsWith(scheme))
            return link.toString();
    }
    return u"https://"_s + link;
}

std::optional<QUrl> openableUrl(QStringView link)
{
    const QUrl url(linkAddress(link), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != "http"_L1 && scheme != "https"_L1 && scheme != "ftp"_L1))
        return std::nullopt;
    return url;
}

namespace {

// Appends the text escaped for rich text, one document character per text character.
void appendEscaped(QString &out, QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'<':
            out += "&lt;"_L1;
            break;
        case u'>':
            out += "&gt;"_L1;
            break;
        case u'&':
            out += "&amp;"_L1;
            break;
        case u'"':
            out += "&quot;"_L1;
            break;
        case u'\r':
            // The line break of "\r\n" is its "\n"; the "\r" keeps its place unseen, as in plainText.
            if (i + 1 < n && text[i + 1] == u'\n')
                out += "&#8203;"_L1;
            else
                out += u'\n';
            break;
        default:
            out += c;
        }
    }
}

} // namespace

QString plainText(QStringView text)
{
    QString out = text.toString();
    for (qsizetype i = out.indexOf(u"\r\n"); i >= 0; i = out.indexOf(u"\r\n", i + 2))
        out[i] = QChar(0x200B);
    return out;
}

QString richText(QStringView text, const QList<Span> &spans)
{
    QString out;
    out.reserve(text.size() + text.size() / 8 + 64);
    // pre-wrap keeps every blank and turns every line break into one paragraph break.
    out += "<span style=\"white-space:pre-wrap\">"_L1;
    for (const Span &span : spans) {
        const QStringView part = text.sliced(span.start, span.length);
        if (!span.isLink) {
            appendEscaped(out, part);
            continue;
        }
        out += "<a href=\""_L1;
        appendEscaped(out, part);
        out += "\"><span style=\"color:#81d4fa;font-weight:700;text-decoration:underline\">"_L1;
        appendEscaped(out, part);
        out += "</span></a>"_L1;
    }
    out += "</span>"_L1;
    return out;
}

} // namespace MessageText
