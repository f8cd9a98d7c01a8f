#include <QGuiApplication>
#include <QTextLayout>
#include <QtTest>

using namespace Qt::StringLiterals;

// The fonts the machine set-up installs draw every kind of character chat texts carry: a
// character without a glyph is drawn as an empty box.
class TstFonts : public QObject
{
    Q_OBJECT
private slots:
    void everyCharacterHasAGlyph_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Latin") << u"Zanthorvale, alice"_s;
        QTest::newRow("Cyrillic") << u"Договорились, Ёлка и щётка"_s;
        QTest::newRow("emoji") << u"👍🙂😂🎉"_s;
        QTest::newRow("emoji after a word") << u"Договорились 👍"_s;
    }

    void everyCharacterHasAGlyph()
    {
        QFETCH(QString, text);
        QTextLayout layout(text, QGuiApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun &run : runs) {
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(u"no glyph in "_s + run.rawFont().familyName()));
        }
    }
};

QTEST_MAIN(TstFonts)
#include "tst_fonts.moc"
