#include "platform/protected_storage.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstProtectedStorage : public QObject
{
    Q_OBJECT
private slots:
    // QCoro moves a returned lvalue: the double once lost its whole map on readAll().
    void memoryReadAllKeepsValues()
    {
        MemoryProtectedStorage s;
        QCoro::waitFor(s.write(u"theme_mode"_s, u"dark"_s));
        const QMap<QString, QString> expected{{u"theme_mode"_s, u"dark"_s}};
        QCOMPARE(QCoro::waitFor(s.readAll()), expected);
        QCOMPARE(QCoro::waitFor(s.readAll()), expected);
        QCOMPARE(s.values, expected);
    }
};

QTEST_GUILESS_MAIN(TstProtectedStorage)
#include "tst_protected_storage.moc"
