/*
 * Opens the desktop portal's file chooser over D-Bus and answers with the chosen local path. Name
 * filters become the portal's filter list through D-Bus structure types registered in the
 * constructor. pickFile sends OpenFile with a random handle token, listens on the request path the
 * portal derives from the caller's unique bus name and that token, and awaits the single Response
 * signal through ResponseWait. A static flag allows one dialog at a time.
 */
#include "platform/portal_file_picker.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDebug>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// The portal's pattern kinds: 0 a glob, 1 a MIME type.
struct PortalPattern
{
    uint kind = 0;
    QString pattern;
};
struct PortalFilterEntry
{
    QString name;
    QList<PortalPattern> patterns;
};
using PortalFilterList = QList<PortalFilterEntry>;

// Fields are marshalled as a structure in order, kind before pattern, giving the D-Bus type (us);
// an entry gives (sa(us)).
QDBusArgument &operator<<(QDBusArgument &arg, const PortalPattern &p)
{
    arg.beginStructure();
    arg << p.kind << p.pattern;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalPattern &p)
{
    arg.beginStructure();
    arg >> p.kind >> p.pattern;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const PortalFilterEntry &f)
{
    arg.beginStructure();
    arg << f.name << f.patterns;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalFilterEntry &f)
{
    arg.beginStructure();
    arg >> f.name >> f.patterns;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilterEntry)

namespace {

// Turns the request's one answer into a signal a coroutine can wait for.
class ResponseWait : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Set by the slot so that an answer delivered while OpenFile is still awaited is seen without
    // waiting for the signal again.
    bool answeredAlready = false;
    // pickFile treats any non-zero code as no choice.
    uint response = 2;
    QVariantMap results;

public slots:
    void onResponse(uint code, const QVariantMap &values)
    {
        answeredAlready = true;
        response = code;
        results = values;
        emit answered();
    }

signals:
    void answered();
};

// The window the dialog belongs to, as the portal names one ("x11:" and its id in hex).
QString parentWindowId()
{
    // Falls back to the first visible top-level window when none has focus.
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *w : windows)
            if (w->isVisible()) {
                window = w;
                break;
            }
    }
    // Only under xcb is an id given; elsewhere the answer is an empty string. For example, a
    // window id of 0x3a00007 gives "x11:3a00007".
    if (!window || QGuiApplication::platformName() != u"xcb"_s)
        return {};
    return u"x11:"_s + QString::number(window->winId(), 16);
}

QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // A unique name ":1.42" loses its colon and has its dots replaced, giving ".../request/1_42/"
    // followed by the token.
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    return u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + token;
}

} // namespace

PortalFilePicker::PortalFilePicker(QDBusConnection bus) : m_bus(std::move(bus))
{
    // The pattern list is registered as well as the structures, so each nested type can be
    // marshalled when the options are sent.
    qDBusRegisterMetaType<PortalPattern>();
    qDBusRegisterMetaType<QList<PortalPattern>>();
    qDBusRegisterMetaType<PortalFilterEntry>();
    qDBusRegisterMetaType<PortalFilterList>();
}

bool PortalFilePicker::available(const QDBusConnection &bus)
{
    // A disconnected bus or one without its interface answers false.
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    if (names->isServiceRegistered(serviceName).value())
        return true;
    // A portal that is not running yet still counts when the bus can start it by name.
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(serviceName);
}

QList<PortalFilePicker::Filter> PortalFilePicker::portalFilters(const QStringList &nameFilters)
{
    // Matches a name, optional spaces, then parenthesised globs at the end. For example, "Images
    // (*.png *.jpg)" gives the name "Images" and the globs "*.png" and "*.jpg"; "*.txt" without
    // parentheses gives the name "*.txt" and one glob.
    static const QRegularExpression shape(u"^(.*?)\\s*\\(([^()]*)\\)\\s*$"_s);
    QList<Filter> filters;
    for (const QString &text : nameFilters) {
        const QRegularExpressionMatch m = shape.match(text);
        const QString globsText = m.hasMatch() ? m.captured(2) : text;
        QStringList globs = globsText.split(u' ', Qt::SkipEmptyParts);
        // Text whose parentheses hold only spaces, such as "All ()", yields no globs and is
        // skipped.
        if (globs.isEmpty())
            continue;
        // An empty name before the parentheses, as in "(*.png)", falls back to the whole trimmed
        // text.
        const QString name = m.hasMatch() && !m.captured(1).isEmpty() ? m.captured(1) : text.trimmed();
        filters.append({name, globs});
    }
    return filters;
}

QCoro::Task<std::optional<QString>> PortalFilePicker::pickFile(Request request)
{
    // One dialog at a time: a second tap while one is open opens nothing.
    static bool open = false;
    if (open)
        co_return std::nullopt;
    // A random token gives each request its own object path.
    const QString token = u"zv%1"_s.arg(QRandomGenerator::global()->generate());
    QVariantMap options{{u"handle_token"_s, token}, {u"modal"_s, true}};
    const QList<Filter> filters = portalFilters(request.nameFilters);
    if (!filters.isEmpty()) {
        PortalFilterList list;
        for (const Filter &f : filters) {
            PortalFilterEntry entry{f.name, {}};
            for (const QString &glob : f.globs)
                entry.patterns.append({0, glob});
            list.append(entry);
        }
        options.insert(u"filters"_s, QVariant::fromValue(list));
        // The first filter is the one selected when the dialog opens.
        options.insert(u"current_filter"_s, QVariant::fromValue(list.constFirst()));
    }

    // Listened for before the call, so that an answer sent at once is not missed.
    ResponseWait wait;
    QString path = requestPath(m_bus, token);
    const auto listen = [&](const QString &at) {
        return m_bus.connect(serviceName, at, u"org.freedesktop.portal.Request"_s, u"Response"_s, &wait,
                             SLOT(onResponse(uint, QVariantMap)));
    };
    listen(path);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, u"OpenFile"_s);
    call << parentWindowId() << dialogTitle(request) << options;
    // Set just before the awaited call; each return after this point clears it again.
    open = true;
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    // An error reply or one without a handle is logged and gives no file.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        open = false;
        qInfo().noquote() << u"File picker: the desktop portal did not answer: "_s + reply.errorMessage();
        co_return std::nullopt;
    }
    // An older portal may answer with a path of its own choosing.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!handle.isEmpty() && handle != path) {
        m_bus.disconnect(serviceName, path, u"org.freedesktop.portal.Request"_s, u"Response"_s, &wait,
                         SLOT(onResponse(uint, QVariantMap)));
        path = handle;
        listen(path);
    }
    if (!wait.answeredAlready)
        co_await qCoro(&wait, &ResponseWait::answered);
    open = false;
    // Only code 0 is a choice; a cancelled or failed dialog gives no file.
    if (wait.response != 0)
        co_return std::nullopt;
    const QStringList uris = wait.results.value(u"uris"_s).toStringList();
    // Only the first URI is used, and one that is not a local file gives no file.
    const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
    if (!chosen.isLocalFile())
        co_return std::nullopt;
    co_return chosen.toLocalFile();
}

#include "portal_file_picker.moc"
