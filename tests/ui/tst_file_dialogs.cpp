#include "item_tree.h"
#include "qml_window.h"

#include "await_task.h"

#include "app/quick_file_picker.h"
#include "app/screen_environment_install.h"
#include "app/toolkit_language.h"
#include "platform/portal_file_picker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)
Q_DECLARE_METATYPE(PortalFilePicker::Filter)

namespace {

// The desktop's portal as a second connection of this process shows it: it records each request
// and answers it at once with the response and the files it was given.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    uint response = 0;
    QStringList uris;
    QString title;
    QString parentWindow;
    QList<QPair<QString, QStringList>> filters;
    int calls = 0;

    explicit FakePortal(const QDBusConnection &bus) : m_bus(bus) {}

public slots:
    QDBusObjectPath OpenFile(const QString &parent, const QString &dialogTitle, const QVariantMap &options,
                             const QDBusMessage &message)
    {
        ++calls;
        parentWindow = parent;
        title = dialogTitle;
        filters.clear();
        const QDBusArgument arg = options.value(u"filters"_s).value<QDBusArgument>();
        if (arg.currentType() == QDBusArgument::ArrayType) {
            arg.beginArray();
            while (!arg.atEnd()) {
                QString name;
                QStringList globs;
                arg.beginStructure();
                arg >> name;
                arg.beginArray();
                while (!arg.atEnd()) {
                    uint kind = 0;
                    QString pattern;
                    arg.beginStructure();
                    arg >> kind >> pattern;
                    arg.endStructure();
                    globs.append(pattern);
                }
                arg.endArray();
                arg.endStructure();
                filters.append({name, globs});
            }
            arg.endArray();
        }
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QString path = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' +
                             options.value(u"handle_token"_s).toString();
        QTimer::singleShot(0, this, [this, path] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            signal << response << QVariantMap{{u"uris"_s, uris}};
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// The portal's service on a connection of its own, for as long as it lives.
struct PortalOnTheBus
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fakeportal"_s);
    FakePortal portal{bus};

    bool start()
    {
        return bus.isConnected() &&
               bus.registerObject(PortalFilePicker::objectPath, &portal, QDBusConnection::ExportAllSlots) &&
               bus.registerService(PortalFilePicker::serviceName);
    }
    ~PortalOnTheBus()
    {
        bus.unregisterService(PortalFilePicker::serviceName);
        bus.unregisterObject(PortalFilePicker::objectPath);
        QDBusConnection::disconnectFromBus(u"fakeportal"_s);
    }
};

// Qt Quick's own file dialog, opened over the window.
QObject *shownFileDialog(QQuickWindow *window)
{
    QObject *found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QQuickItem *item : window->contentItem()->childItems())
            for (QQuickItem *child : item->childItems()) {
                QObject *popup = child->parent();
                if (popup && QByteArray(popup->metaObject()->className()).contains("FileDialog") &&
                    popup->property("opened").toBool())
                    found = popup;
            }
        return found != nullptr;
    });
    return found;
}

} // namespace

// Which dialog chooses a file, and that Qt's own labels and formats are Russian.
class TstFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(ToolkitLanguage::install(QCoreApplication::instance()), "Qt's Russian translations");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanup() { QCOMPARE(QLocale().language(), QLocale::Russian); }

    // Qt's labels of dialogs and the fallback file dialog, in Russian.
    void toolkitLabels_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cancel") << "QPlatformTheme"_ba << "Cancel"_ba << u"Отмена"_s;
        QTest::newRow("open") << "QPlatformTheme"_ba << "Open"_ba << u"Открыть"_s;
        QTest::newRow("filter") << "FileDialog"_ba << "Filter"_ba << u"Фильтр"_s;
        QTest::newRow("file name") << "FileDialog"_ba << "File name"_ba << u"Имя файла"_s;
        QTest::newRow("other texts stay") << "FileDialog"_ba << "Nothing like it"_ba << u"Nothing like it"_s;
    }
    void toolkitLabels()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), expected);
    }

    // What Qt formats (the fallback dialog's sizes and dates) follows the Russian locale.
    void toolkitFormats()
    {
        const QLocale locale;
        QCOMPARE(locale.toString(QDateTime(QDate(2026, 12, 16), QTime(15, 52)), QLocale::ShortFormat),
                 u"16.12.2026 15:52"_s);
        QCOMPARE(locale.formattedDataSize(4096), u"4,00 KiB"_s);
        QVERIFY(!locale.formattedDataSize(46).contains(u"bytes"_s));
    }

    // The desktop's portal when the bus has one; Qt Quick's dialog otherwise.
    void choice()
    {
        QVERIFY(!PortalFilePicker::available());
        QVERIFY(dynamic_cast<QuickFilePicker *>(desktopFilePicker().get()));
        PortalOnTheBus portal;
        QVERIFY(portal.start());
        QVERIFY(PortalFilePicker::available());
        QVERIFY(dynamic_cast<PortalFilePicker *>(desktopFilePicker().get()));
    }

    // The portal's answer: a chosen local file, a cancel, or a file that is not on this machine.
    void portalAnswers_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("chosen") << 0u << QStringList{u"file:///tmp/%D1%84%D0%BE%D1%82%D0%BE%201.png"_s}
                                << QVariant(u"/tmp/фото 1.png"_s);
        QTest::newRow("cancelled") << 1u << QStringList{} << QVariant();
        QTest::newRow("ended otherwise") << 2u << QStringList{u"file:///tmp/a.png"_s} << QVariant();
        QTest::newRow("not a local file") << 0u << QStringList{u"https://127.0.0.1/a.png"_s} << QVariant();
        QTest::newRow("nothing chosen") << 0u << QStringList{} << QVariant();
    }
    void portalAnswers()
    {
        QFETCH(uint, response);
        QFETCH(QStringList, uris);
        QFETCH(QVariant, expected);
        PortalOnTheBus portal;
        QVERIFY(portal.start());
        portal.portal.response = response;
        portal.portal.uris = uris;
        PortalFilePicker picker;
        const std::optional<QString> chosen =
            awaitTask(picker.pickFile({.purpose = u"avatar"_s, .nameFilters = FilePicker::imageFilters()}));
        QCOMPARE(portal.portal.calls, 1);
        QCOMPARE(portal.portal.title, u"Выберите фото профиля"_s);
        QCOMPARE(portal.portal.filters.size(), 1);
        QCOMPARE(portal.portal.filters.first().first, u"Изображения"_s);
        QCOMPARE(portal.portal.filters.first().second,
                 (QStringList{u"*.png"_s, u"*.jpg"_s, u"*.jpeg"_s, u"*.webp"_s, u"*.gif"_s, u"*.bmp"_s}));
        QCOMPARE(chosen.has_value(), expected.isValid());
        if (chosen)
            QCOMPARE(*chosen, expected.toString());
    }

    void portalFilters_data()
    {
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QList<PortalFilePicker::Filter>>("expected");
        QTest::newRow("any file") << QStringList{} << QList<PortalFilePicker::Filter>{};
        QTest::newRow("named") << QStringList{u"Видео (*.mp4 *.mov)"_s}
                               << QList<PortalFilePicker::Filter>{{u"Видео"_s, {u"*.mp4"_s, u"*.mov"_s}}};
        QTest::newRow("globs only") << QStringList{u"*.txt"_s}
                                    << QList<PortalFilePicker::Filter>{{u"*.txt"_s, {u"*.txt"_s}}};
        QTest::newRow("empty parentheses") << QStringList{u"Ничего ()"_s} << QList<PortalFilePicker::Filter>{};
    }
    void portalFilters()
    {
        QFETCH(QStringList, nameFilters);
        QFETCH(QList<PortalFilePicker::Filter>, expected);
        QCOMPARE(PortalFilePicker::portalFilters(nameFilters), expected);
    }

    // Where no desktop dialog is offered, Qt Quick's fallback speaks Russian.
    void fallbackDialog_data()
    {
        QTest::addColumn<Look>("look");
        for (bool dark : {false, true})
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::newRow(qPrintable(look.suffix())) << look;
            }
    }
    void fallbackDialog()
    {
        QFETCH(Look, look);
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"DialogHost.qml"_s), look));
        QVERIFY(w.waitForReady());
        QuickFilePicker picker;
        QCoro::Task<std::optional<QString>> picking =
            picker.pickFile({.purpose = u"wallpaper"_s, .nameFilters = FilePicker::imageFilters()});
        QObject *dialog = shownFileDialog(w.window());
        QVERIFY(dialog);
        // Closed however the case ends: the picker opens one dialog at a time.
        auto close = qScopeGuard([&] { QMetaObject::invokeMethod(dialog, "reject"); });
        QQuickItem *root = w.window()->contentItem();
        for (const QString &label : {u"Фильтр"_s, u"Отмена"_s, u"Открыть"_s})
            QTRY_VERIFY2(shownWithText(root, label), qPrintable(label));
        for (const QString &label : {u"Filter"_s, u"Cancel"_s, u"Open"_s})
            QVERIFY2(!shownWithText(root, label), qPrintable(label));
        QTest::qWait(200);
        QVERIFY(!w.screenshot(u"file-dialog-fallback"_s, look).isEmpty());
        close.dismiss();
        QMetaObject::invokeMethod(dialog, "reject");
        QCOMPARE(awaitTask(std::move(picking)), std::nullopt);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstFileDialogs)
#include "tst_file_dialogs.moc"
