/*
 * Checks with Qt Test that an AppError keeps its message and that text() prefixes it with
 * "Exception: ", and that MemoryProtectedStorage returns a written value and forgets it after
 * deleteAll().
 */
#include "core/app_error.h"
#include "platform/protected_storage.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstSkeleton : public QObject
{
    Q_OBJECT
private slots:
    void appErrorTextForm()
    {
        AppError e(u"Нет токена"_s);
        QCOMPARE(e.message(), u"Нет токена"_s);
        QCOMPARE(e.text(), u"Exception: Нет токена"_s);
    }

    void memoryStorageRoundTrip()
    {
        MemoryProtectedStorage s;
        // QCoro::waitFor blocks until the task finishes, so each step sees the effect of the step
        // before it.
        QCoro::waitFor(s.write(u"k"_s, u"v"_s));
        QCOMPARE(QCoro::waitFor(s.read(u"k"_s)).value_or(QString()), u"v"_s);
        QCoro::waitFor(s.deleteAll());
        QVERIFY(!QCoro::waitFor(s.read(u"k"_s)).has_value());
    }
};

QTEST_GUILESS_MAIN(TstSkeleton)
#include "tst_skeleton.moc"
