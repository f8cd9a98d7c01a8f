#include "qml_window.h"

#include "presentation/widgets/avatar_image_cache.h"
#include "service_harness.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

// The avatar: initials, the service's image kept on disk, and addresses that are never fetched.
class TstContactAvatar : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    QTemporaryDir m_cache;
    QString m_avatarUrl;

    static QByteArray png()
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor(0xE9, 0x1E, 0x63));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // The round mask over the picture; made only once there is an image to show.
    static QQuickItem *maskIn(QQuickItem *item)
    {
        if (QString::fromLatin1(item->metaObject()->className()).contains(u"OpacityMask"_s))
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = maskIn(child))
                return found;
        }
        return nullptr;
    }
    static QQuickItem *maskOf(const QmlWindow &w) { return maskIn(qobject_cast<QQuickItem *>(w.root())); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        QVERIFY(m_cache.isValid());
        AvatarImageCache::instance()->setFolder(m_cache.filePath(u"avatars"_s));
        const auto user = m_harness.createUser();
        const QString id = m_harness.service().storeMedia(user.id, png(), u"a.png"_s, u"avatar"_s);
        m_avatarUrl = m_harness.baseUrlText() + u"/media/"_s + id;
    }

    void imageFromTheServiceIsCachedOnDisk()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(
            moduleFile(u"qml/widgets/ContactAvatar.qml"_s), QSize(120, 120),
            {{u"initials"_s, u"АП"_s}, {u"avatarUrl"_s, m_avatarUrl}, {u"isOnline"_s, true}}));
        QVERIFY(w.waitForReady());
        QTRY_VERIFY(maskOf(w) && maskOf(w)->isVisible());
        QCOMPARE(QDir(AvatarImageCache::instance()->folder()).entryList(QDir::Files).size(), 1);
        QVERIFY(!AvatarImageCache::instance()->cachedFile(QUrl(m_avatarUrl)).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);

        // A second avatar of the address reads the file: no second request.
        m_harness.clearRecords();
        QmlWindow again;
        QVERIFY(again.loadComponent(moduleFile(u"qml/widgets/ContactAvatar.qml"_s), QSize(120, 120),
                                    {{u"initials"_s, u"АП"_s}, {u"avatarUrl"_s, m_avatarUrl}}));
        QTRY_VERIFY(maskOf(again) && maskOf(again)->isVisible());
        QVERIFY(m_harness.requests().isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(again);
    }

    // The online dot grows and fades in; not animated, as in a list handing the avatar to another
    // row, it shows its state at once, and a change under way ends at its target.
    void onlineDotWithAndWithoutAnimation()
    {
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/widgets/ContactAvatar.qml"_s), QSize(120, 120),
                                {{u"initials"_s, u"ОД"_s}}));
        QVERIFY(w.waitForReady());
        auto *dot = w.find<QQuickItem>(u"onlineDot"_s);
        QVERIFY(dot);
        QCOMPARE(dot->scale(), 0.0);

        QVERIFY(w.root()->setProperty("isOnline", true));
        QVERIFY(dot->scale() < 1.0);
        QVERIFY(w.root()->setProperty("animated", false));
        QMetaObject::invokeMethod(w.root(), "finishChanges");
        QCOMPARE(dot->scale(), 1.0);
        QCOMPARE(dot->opacity(), 1.0);

        QVERIFY(w.root()->setProperty("isOnline", false));
        QCOMPARE(dot->scale(), 0.0);
        QCOMPARE(dot->opacity(), 0.0);

        QVERIFY(w.root()->setProperty("animated", true));
        QVERIFY(w.root()->setProperty("isOnline", true));
        QVERIFY(dot->scale() < 1.0);
        QTRY_COMPARE(dot->scale(), 1.0);
        QCOMPARE(dot->opacity(), 1.0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void otherSchemesShowTheInitials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QUrl::fromLocalFile(QDir::temp().filePath(u"x.png"_s)).toString();
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s;
        QTest::newRow("relative") << u"/media/abc"_s;
    }

    void otherSchemesShowTheInitials()
    {
        QFETCH(QString, url);
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/widgets/ContactAvatar.qml"_s), QSize(120, 120),
                                {{u"initials"_s, u"ВК"_s}, {u"avatarUrl"_s, url}}));
        QVERIFY(w.waitForReady());
        auto *image = w.root()->findChild<ContactAvatarImage *>();
        QVERIFY(image);
        QVERIFY(image->source().isEmpty());
        QVERIFY(!maskOf(w));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstContactAvatar)
#include "tst_contact_avatar.moc"
