#include "item_tree.h"
#include "qml_window.h"

#include "app/navigator.h"
#include "app/theme_bridge.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

using uitest::shownOnScreen;

QQuickItem *itemWithText(QObject *root, const QString &text)
{
    const auto items = root->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        if (item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

void addLooks()
{
    QTest::addColumn<Look>("look");
    for (bool dark : {false, true}) {
        for (Width width : {Width::narrow, Width::wide}) {
            const Look look{dark, width};
            QTest::newRow(qPrintable(look.suffix())) << look;
        }
    }
}

} // namespace

class TstComponents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The real splash starts signing in; the shell's test needs only a page.
        Navigator::instance()->routes().add(u"/splash"_s, moduleFile(u"qml/components/PlaceholderPage.qml"_s),
                                            {{u"routeName"_s, u"/splash"_s}});
    }

    void init()
    {
        applyTheme(false);
        SnackBarQueue::instance()->clear();
        SnackBarQueue::instance()->setDelays(4000, 250);
    }

    // The hook itself: a console line and a broken binding both count.
    void harnessCatchesEveryQmlMessage()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Noisy.qml"_s), sizeOf(Width::narrow)));
        const QString all = w.warnings().join(u'\n');
        QVERIFY2(all.contains(u"a message from QML"_s), qPrintable(all));
        QVERIFY2(all.contains(u"missingObject"_s), qPrintable(all));
        QmlWindow clean;
        QVERIFY(clean.loadComponent(moduleFile(u"qml/components/ErrorBox.qml"_s), sizeOf(Width::narrow)));
        ZV_VERIFY_NO_QML_WARNINGS(clean);
    }

    void componentLoadsCleanly_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *name : {"RootStack", "PlaceholderPage", "SnackBarHost", "ConfirmDialog", "BottomSheet",
                                 "ZvTextField", "ZvForm", "ErrorBox", "BusyButton", "ZvAppBar"})
            QTest::newRow(name) << u"qml/components/%1.qml"_s.arg(QLatin1StringView(name));
    }

    void componentLoadsCleanly()
    {
        QFETCH(QString, file);
        for (bool dark : {false, true}) {
            applyTheme(dark);
            QmlWindow w;
            QVERIFY(w.loadComponent(moduleFile(file), sizeOf(Width::narrow)));
            ZV_VERIFY_NO_QML_WARNINGS(w);
        }
    }

    void mainWindowLoadsCleanly()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::wide)));
        QCOMPARE(w.window()->title(), u"Zanthorvale"_s);
        QQuickItem *splash = itemWithText(w.window(), u"/splash"_s);
        QVERIFY(splash);
        QVERIFY(shownOnScreen(splash));
        QVERIFY(!w.screenshot(u"main"_s, Look{false, Width::wide}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A field's name shows once: as the hint while the field is empty and without focus, as the
    // caption above it once it has focus or text; a hint of its own stays under the caption.
    void fieldNameShowsOnce_data()
    {
        QTest::addColumn<QString>("hint");
        QTest::newRow("the name as hint") << QString();
        QTest::newRow("a hint of its own") << u"Латиница и цифры"_s;
    }
    void fieldNameShowsOnce()
    {
        QFETCH(QString, hint);
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/components/ZvTextField.qml"_s), sizeOf(Width::narrow),
                                {{u"label"_s, u"Имя"_s}}));
        QVERIFY(w.waitForReady());
        // After creation: a value given before it would yield to the hint's binding.
        if (!hint.isEmpty())
            w.root()->setProperty("placeholderText", hint);
        auto *field = w.root()->property("field").value<QQuickItem *>();
        auto *caption = w.root()->findChild<QQuickItem *>(u"fieldCaption"_s);
        QVERIFY(field && caption);
        const QString shownHint = hint.isEmpty() ? u"Имя"_s : hint;
        QTRY_COMPARE(caption->opacity(), 0.0);
        QCOMPARE(field->property("placeholderText").toString(), shownHint);
        field->forceActiveFocus();
        QTRY_COMPARE(caption->opacity(), 1.0);
        QCOMPARE(field->property("placeholderText").toString(), hint);
        field->setFocus(false);
        field->setProperty("text", u"Анна"_s);
        QCOMPARE(caption->opacity(), 1.0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Texts from outside (service errors, names) are shown as written: markup in them must not
    // format the text or make the view load an image from an address.
    void outsideTextIsPlain_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("property");
        QTest::newRow("error box") << u"ErrorBox"_s << u"text"_s;
        QTest::newRow("dialog title") << u"ConfirmDialog"_s << u"title"_s;
        QTest::newRow("dialog text") << u"ConfirmDialog"_s << u"text"_s;
        QTest::newRow("app bar title") << u"ZvAppBar"_s << u"title"_s;
        QTest::newRow("field error") << u"ZvTextField"_s << u"errorText"_s;
        QTest::newRow("snack bar") << u"SnackBarHost"_s << QString();
    }

    void outsideTextIsPlain()
    {
        QFETCH(QString, file);
        QFETCH(QString, property);
        const QString markup = u"<b>bold</b><img src=\"https://127.0.0.1:9/probe.png\">"_s;
        QVariantMap properties;
        if (!property.isEmpty())
            properties.insert(property, markup);
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/components/%1.qml"_s.arg(file)), sizeOf(Width::narrow),
                                properties));
        if (property.isEmpty())
            SnackBarQueue::instance()->show(markup);
        if (file == u"ConfirmDialog"_s)
            QMetaObject::invokeMethod(w.root(), "open");
        QList<QQuickItem *> shown;
        QVERIFY(QTest::qWaitFor([&] {
            shown.clear();
            QList<QQuickItem *> pending{w.window()->contentItem()};
            while (!pending.isEmpty()) {
                QQuickItem *item = pending.takeLast();
                pending.append(item->childItems());
                if (item->isVisible() && item->inherits("QQuickText") && item->property("text").toString() == markup)
                    shown.append(item);
            }
            return !shown.isEmpty();
        }));
        for (QQuickItem *item : std::as_const(shown))
            QVERIFY2(item->property("textFormat").toInt() == 0, item->metaObject()->className()); // Text.PlainText
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void validatorMessageShowsUnderFieldOnSubmit()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), sizeOf(Width::narrow)));
        auto *login = w.find<QQuickItem>(u"loginField"_s);
        QVERIFY(login);
        auto *message = login->findChild<QQuickItem *>(u"errorLabel"_s);
        QVERIFY(message);
        QVERIFY(!message->isVisible()); // validators run only on submit

        QVariant valid;
        QMetaObject::invokeMethod(w.root(), "submit", Q_RETURN_ARG(QVariant, valid));
        QCOMPARE(valid.toBool(), false);
        QVERIFY(message->isVisible());
        QCOMPARE(message->property("text").toString(), u"Введите логин"_s);
        auto *field = qvariant_cast<QQuickItem *>(login->property("field"));
        QVERIFY(QTest::qWaitFor([&] {
            return message->mapToScene({0, 0}).y() >= field->mapToScene({0, field->height()}).y();
        }));
        auto *password = w.find<QQuickItem>(u"passwordField"_s);
        QCOMPARE(password->property("errorText").toString(), u"Минимум 6 символов"_s);

        login->setProperty("text", u"anna"_s);
        password->setProperty("text", u"      "_s); // six spaces pass: the rule reads the text as typed
        QMetaObject::invokeMethod(w.root(), "submit", Q_RETURN_ARG(QVariant, valid));
        QCOMPARE(valid.toBool(), true);
        QVERIFY(!message->isVisible());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void snackBarShowsTextInTurn()
    {
        SnackBarQueue::instance()->setDelays(60000, 10);
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), sizeOf(Width::narrow)));
        auto *bar = w.find<QQuickItem>(u"snackBar"_s);
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());

        SnackBarQueue::instance()->show(u"Сообщение отправлено"_s);
        SnackBarQueue::instance()->show(u"Второе"_s);
        QVERIFY(QTest::qWaitFor([&] { return bar->isVisible() && bar->opacity() == 1.0; }));
        QQuickItem *text = itemWithText(w.root(), u"Сообщение отправлено"_s);
        QVERIFY(text);
        QVERIFY(shownOnScreen(text));
        QVERIFY(bar->mapToScene({0, bar->height()}).y() <= w.window()->height());

        SnackBarQueue::instance()->dismiss();
        QVERIFY(QTest::qWaitFor([&] { return itemWithText(w.root(), u"Второе"_s) != nullptr; }));
        QVERIFY(QTest::qWaitFor([&] { return bar->isVisible() && bar->opacity() == 1.0; }));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The components' texts, icons and rings read in both themes with every accent: the busy
    // button's ring on its disabled grey among them.
    void galleryIsReadable_data() { addAccentRows(); }
    void galleryIsReadable()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        applyAccent(accent);
        const auto restore = qScopeGuard([] {
            applyAccent(ThemeBridge::defaultSeed);
            applyTheme(false);
        });
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), Look{dark, Width::narrow}));
        QVERIFY(w.waitForReady());
        QVERIFY(w.find<QQuickItem>(u"busyButton"_s));
        QTest::qWait(100);
        const QStringList failures = contrastFailures(w.window()->contentItem(), w.window()->grabWindow());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void busyButtonShowsRingInPlaceOfLabel()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), sizeOf(Width::narrow)));
        auto *busy = w.find<QQuickItem>(u"busyButton"_s);
        auto *idle = w.find<QQuickItem>(u"idleButton"_s);
        QVERIFY(busy && idle);
        QVERIFY(!busy->isEnabled());
        QVERIFY(idle->isEnabled());
        QVERIFY(busy->findChild<QQuickItem *>(u"busyRing"_s)->isVisible());
        QVERIFY(!idle->findChild<QQuickItem *>(u"busyRing"_s)->isVisible());
        idle->setProperty("busy", true);
        QVERIFY(!idle->isEnabled());
        QVERIFY(idle->findChild<QQuickItem *>(u"busyRing"_s)->isVisible());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // A spinner turns only while it is shown itself: one hidden inside a shown item kept the
    // window drawing frames for ever.
    void hiddenSpinnerStopsTurning()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/widgets/RingSpinner.qml"_s), sizeOf(Width::narrow)));
        auto *spinner = qobject_cast<QQuickItem *>(w.root());
        QVERIFY(spinner);
        QObject *turning = nullptr;
        for (QObject *child : spinner->children()) {
            if (child->inherits("QQuickAbstractAnimation"))
                turning = child;
        }
        QVERIFY(turning);
        QVERIFY(turning->property("running").toBool());
        spinner->setVisible(false);
        QVERIFY(spinner->parentItem() && spinner->parentItem()->isVisible());
        QVERIFY(!turning->property("running").toBool());
        spinner->setVisible(true);
        QVERIFY(turning->property("running").toBool());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void confirmDialogAnswersAccepted()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), sizeOf(Width::wide)));
        auto *dialog = w.find<QObject>(u"confirmDialog"_s);
        QSignalSpy accepted(dialog, SIGNAL(accepted()));
        QSignalSpy rejected(dialog, SIGNAL(rejected()));
        QMetaObject::invokeMethod(w.root(), "openDialog");
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
        auto *confirm = dialog->findChild<QQuickItem *>(u"confirmButton"_s);
        QVERIFY(confirm);
        QCOMPARE(confirm->property("text").toString(), u"Удалить"_s);
        QTest::mouseClick(w.window(), Qt::LeftButton, {},
                          confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void bottomSheetClosesWhenDraggedDown()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), sizeOf(Width::narrow)));
        auto *sheet = w.find<QObject>(u"bottomSheet"_s);
        QMetaObject::invokeMethod(w.root(), "openSheet");
        QVERIFY(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
        const int top = int(w.window()->height() - sheet->property("height").toDouble());
        QPoint p(w.window()->width() / 2, top + 40);
        QTest::mousePress(w.window(), Qt::LeftButton, {}, p);
        for (int i = 0; i < 20; ++i) {
            p.ry() += 15;
            QTest::mouseMove(w.window(), p);
        }
        QTest::mouseRelease(w.window(), Qt::LeftButton, {}, p);
        QVERIFY(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void galleryScreenshots_data() { addLooks(); }

    void galleryScreenshots()
    {
        QFETCH(Look, look);
        SnackBarQueue::instance()->setDelays(60000, 10);
        QmlWindow w;
        QVERIFY(w.loadComponent(testFile(u"Gallery.qml"_s), look));
        QMetaObject::invokeMethod(w.root(), "submit");
        SnackBarQueue::instance()->show(u"Не удалось отправить сообщение"_s);
        auto *bar = w.find<QQuickItem>(u"snackBar"_s);
        QVERIFY(bar);
        QVERIFY(QTest::qWaitFor([&] { return bar->opacity() == 1.0 && bar->property("y").toDouble() + bar->height() < w.window()->height(); }));
        QVERIFY(!w.screenshot(u"gallery"_s, look).isEmpty());
        SnackBarQueue::instance()->clear();

        QMetaObject::invokeMethod(w.root(), "openDialog");
        auto *dialog = w.find<QObject>(u"confirmDialog"_s);
        QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
        QVERIFY(!w.screenshot(u"gallery-dialog"_s, look).isEmpty());
        QMetaObject::invokeMethod(dialog, "close");
        QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));

        QMetaObject::invokeMethod(w.root(), "openSheet");
        auto *sheet = w.find<QObject>(u"bottomSheet"_s);
        QVERIFY(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
        QVERIFY(!w.screenshot(u"gallery-sheet"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstComponents)
#include "tst_components.moc"
