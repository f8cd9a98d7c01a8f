#include "qml_window.h"

#include "data/models/message_model.h"
#include "presentation/screens/my_profile_screen.h"
#include "presentation/screens/sessions_screen.h"
#include "presentation/widgets/message_bubble_state.h"

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;
using namespace uitest;

namespace {

// Every view file of the module, as compiled in.
QStringList viewFiles()
{
    QStringList files;
    QDirIterator it(u":/qt/qml/Zanthorvale"_s, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QString textOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The icon names the views give their icons, with one file that names each: every text literal
// in what a view binds to "name", "iconName" or "icon", and the names the states hand over.
std::map<QString, QString> iconNames()
{
    std::map<QString, QString> names;
    static const QRegularExpression binding(uR"re((?<![\w.])(?:name|iconName|icon)\s*:\s*([^\n;{}]*))re"_s);
    static const QRegularExpression literal(uR"re("([^"]*)")re"_s);
    for (const QString &path : viewFiles()) {
        if (path.endsWith(u"/ZvIcon.qml"_s))
            continue;
        const QString text = textOf(path);
        for (auto it = binding.globalMatch(text); it.hasNext();) {
            const QString expression = it.next().captured(1);
            for (auto lit = literal.globalMatch(expression); lit.hasNext();) {
                const QString name = lit.next().captured(1);
                if (!name.isEmpty())
                    names.emplace(name, path.section(u'/', -1));
            }
        }
    }
    for (int status = int(MessageStatus::encrypting); status <= int(MessageStatus::failed); ++status) {
        if (const QString name = MessageBubbleState::statusIconFor(status); !name.isEmpty())
            names.emplace(name, u"message status"_s);
    }
    using Icon = SessionsScreenState::Icon;
    for (Icon icon : {Icon::desktop, Icon::globe, Icon::phone, Icon::device})
        names.emplace(SessionsScreenState::iconName(icon), u"sessions"_s);
    MyProfileScreenState profile;
    for (const QVariant &row : profile.infoRows())
        names.emplace(row.toMap().value(u"icon"_s).toString(), u"own profile rows"_s);
    return names;
}

// Picture files the views name by a fixed address (a file in the module or a resource).
std::map<QString, QUrl> pictureFiles()
{
    std::map<QString, QUrl> files;
    static const QRegularExpression source(uR"re((?<![\w.])source\s*:\s*"([^"]+\.(?:png|svg|jpe?g|webp|gif))")re"_s);
    for (const QString &path : viewFiles()) {
        const QUrl base = QUrl(u"qrc"_s + path);
        for (auto it = source.globalMatch(textOf(path)); it.hasNext();) {
            const QString address = it.next().captured(1);
            files.emplace(path.section(u'/', -1) + u": "_s + address, base.resolved(QUrl(address)));
        }
    }
    return files;
}

// Pixels in rect that are clearly darker than the white sheet.
int inkedPixels(const QImage &picture, const QRect &rect)
{
    int inked = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (picture.rect().contains(x, y) && qGray(picture.pixel(x, y)) < 160)
                ++inked;
        }
    }
    return inked;
}

} // namespace

// Every icon and picture a view names is there and draws something.
class TstIcons : public QObject
{
    Q_OBJECT
private slots:
    void theScanFindsTheViews()
    {
        // A scan that found nothing would let every check below pass.
        QVERIFY(viewFiles().size() > 40);
        const auto names = iconNames();
        QVERIFY(names.size() > 40);
        QVERIFY(names.count(u"callEnd"_s));
        QVERIFY(names.count(u"doneAll"_s));
    }

    void everyIconDraws()
    {
        const auto names = iconNames();
        QStringList list;
        for (const auto &[name, file] : names)
            list << name;
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"IconSheet.qml"_s), QSize(480, 800), {{u"names"_s, list}}));
        QVERIFY(w.waitForReady());
        auto *sheet = qobject_cast<QQuickItem *>(w.root());
        QVERIFY(sheet);
        QStringList failures;
        QTRY_VERIFY2(itemByName(sheet, u"icon_"_s + list.last()), qPrintable(w.warnings().join(u'\n')));
        // The pictures are decoded apart from the frame: wait for every one to be ready or failed.
        const auto ready = [&](const QString &name) {
            QQuickItem *icon = itemByName(sheet, u"icon_"_s + name);
            return icon && icon->property("status").toInt() == 1 /* Image.Ready */;
        };
        (void)QTest::qWaitFor([&] { return std::all_of(list.cbegin(), list.cend(), ready); }, 10000);
        for (const QString &name : list) {
            if (!ready(name))
                failures << u"%1 (%2): not loaded"_s.arg(name, names.at(name));
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        const QImage picture = w.window()->grabWindow();
        const qreal ratio = picture.devicePixelRatio();
        for (const QString &name : list) {
            QQuickItem *icon = itemByName(sheet, u"icon_"_s + name);
            const QRectF scene = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height()));
            const QRect pixels(QPointF(scene.topLeft() * ratio).toPoint(), QPointF(scene.bottomRight() * ratio).toPoint());
            // A 32-px icon with a 2-px line draws well over 40 pixels; an empty one none.
            if (const int inked = inkedPixels(picture, pixels); inked < 40)
                failures << u"%1 (%2): %3 pixels drawn"_s.arg(name, names.at(name)).arg(inked);
        }
        QVERIFY(!w.screenshot(u"icons"_s, Look{false, Width::narrow}).isEmpty());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void everyPictureFileLoads()
    {
        QStringList failures;
        for (const auto &[where, url] : pictureFiles()) {
            QImageReader reader(url.scheme() == u"qrc"_s ? u':' + url.path() : url.toLocalFile());
            const QImage image = reader.read();
            if (image.isNull() || image.size().isEmpty())
                failures << where + u": "_s + reader.errorString();
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    }
};

QTEST_MAIN(TstIcons)
#include "tst_icons.moc"
