// Known-answer tests of the primitives under CryptoService, against published vectors.

#include "domain/services/crypto_primitives.h"

#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace CryptoPrimitives;

namespace {

// Every vector file is read below this folder, where the Python cryptography_vectors package
// installs them. A missing file stops the whole run through qFatal in readVectors; the test is not
// skipped.
const QString vectorsDir = u"/usr/lib/python3/dist-packages/cryptography_vectors/"_s;

// One case of a vector file. name is the value of its Count line. fields holds the section headers
// in force when the case began, plus its own NAME = value pairs. fail is set by a bare FAIL line
// inside the case.
struct Vector
{
    QString name;
    QMap<QString, QString> fields;
    bool fail = false;
};

// Reads a NIST .rsp or RFC-style "NAME = value" file. Section headers ("[IVlen = 96]") are kept in
// each vector's fields, so a caller can select by them.
QList<Vector> readVectors(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(path));
    QList<Vector> out;
    QMap<QString, QString> section;
    Vector current;
    // True while current holds a case started by a Count line. flush appends only then, so keys
    // seen before the first Count never become a case of their own.
    bool open = false;
    auto flush = [&] {
        if (open)
            out.append(current);
        open = false;
    };
    while (!file.atEnd()) {
        // trimmed drops the line ending, so files with CR LF and with LF endings read alike.
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            // A header ends the case in progress before the section changes, so that case keeps
            // the headers it began under.
            flush();
            // "[IVlen = 96]" gives inner "IVlen = 96", stored as IVlen -> 96. A later header with
            // the same name replaces the value, and headers with other names stay in the section.
            const QString inner = line.mid(1, line.size() - 2);
            const qsizetype eq = inner.indexOf(u'=');
            section.insert(inner.left(eq).trimmed(), inner.mid(eq + 1).trimmed());
            continue;
        }
        // FAIL belongs to the case opened by the last Count line.
        if (line == u"FAIL"_s) {
            current.fail = true;
            continue;
        }
        // A line with no '=' gives eq -1, and left and mid then both return the whole line. Such a
        // line is stored with itself as both name and value.
        const qsizetype eq = line.indexOf(u'=');
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Count, in any mix of upper and lower case, starts a new case seeded with a copy of the
        // section, and the insert below also stores the Count pair. After "[Keylen = 256]", the
        // line "Count = 3" gives name "3" and fields {Keylen: 256, Count: 3}.
        if (name.compare(u"Count"_s, Qt::CaseInsensitive) == 0) {
            flush();
            current = Vector{value, section, false};
            open = true;
        }
        current.fields.insert(name, value);
    }
    // The last case has no Count line or header after it, so it is appended here.
    flush();
    return out;
}

// An empty or absent field gives an empty array, as for a "PT =" line with no plaintext.
QByteArray hex(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

// This is plain string equality, so the file must write the values exactly as "256", "96" and
// "128".
bool gcmSelected(const Vector &v)
{
    return v.fields.value(u"Keylen"_s) == u"256"_s && v.fields.value(u"IVlen"_s) == u"96"_s &&
           v.fields.value(u"Taglen"_s) == u"128"_s;
}

// PTlen 128, AADlen 0 and Count 3 give "PT128 AAD0 #3". The lengths give rows with equal Count
// values in different sections different names.
QString gcmRowName(const Vector &v)
{
    return u"PT%1 AAD%2 #%3"_s.arg(v.fields.value(u"PTlen"_s), v.fields.value(u"AADlen"_s), v.name);
}

} // namespace

class TstCryptoVectors : public QObject
{
    Q_OBJECT
private slots:
    // Every AES-256 case with a 96-bit IV and a 128-bit tag; associated data where it has some.
    void gcmEncrypt_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("pt");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("ct");
        QTest::addColumn<QByteArray>("tag");
        int rows = 0;
        for (const Vector &v : readVectors(vectorsDir + u"ciphers/AES/GCM/gcmEncryptExtIV256.rsp"_s)) {
            if (!gcmSelected(v))
                continue;
            ++rows;
            QTest::newRow(qPrintable(gcmRowName(v)))
                << hex(v.fields[u"Key"_s]) << hex(v.fields[u"IV"_s]) << hex(v.fields[u"PT"_s])
                << hex(v.fields[u"AAD"_s]) << hex(v.fields[u"CT"_s]) << hex(v.fields[u"Tag"_s]);
        }
        // The number of selected cases is fixed. A change in the file, in readVectors or in
        // gcmSelected fails here, instead of quietly testing fewer cases.
        QCOMPARE(rows, 375);
    }

    void gcmEncrypt()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, pt);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, ct);
        QFETCH(QByteArray, tag);

        AesGcm gcm(key);
        QByteArray out(pt.size(), Qt::Uninitialized);
        QByteArray outTag(tagSize, Qt::Uninitialized);
        // One-shot form: the ciphertext goes to out, which is as long as pt, and the tag goes to
        // outTag.
        gcm.encrypt(iv, pt, out.data(), outTag.data(), aad);
        QCOMPARE(out.toHex(), ct.toHex());
        QCOMPARE(outTag.toHex(), tag.toHex());

        // The same message fed in uneven pieces, on the same object (the file streams do this).
        out.fill('\0');
        // The streamed order is begin, associated data, pieces of text, then finish. The same gcm
        // object, already used once, has to start afresh here.
        gcm.beginEncrypt(iv);
        gcm.addAad(aad);
        // Piece sizes grow by 3 (1, 4, 7, 10 and so on), and min cuts the last one short. A
        // 16-byte text goes as 1, 4, 7 and 4 bytes at offsets 0, 1, 5 and 12. An empty text skips
        // the loop, and only the tag is made.
        for (qsizetype at = 0, step = 1; at < pt.size(); at += step, step += 3) {
            const qsizetype n = std::min(step, pt.size() - at);
            gcm.update(QByteArrayView(pt).sliced(at, n), out.data() + at);
        }
        gcm.finishEncrypt(outTag.data());
        QCOMPARE(out.toHex(), ct.toHex());
        QCOMPARE(outTag.toHex(), tag.toHex());

        // And it opens again.
        QByteArray back(ct.size(), Qt::Uninitialized);
        // decrypt checks the tag and reports the outcome; back is compared only after it returned
        // true.
        QVERIFY(gcm.decrypt(iv, ct, tag, back.data(), aad));
        QCOMPARE(back, pt);
    }

    // Every FAIL case must be refused; every other one gives its plaintext.
    void gcmDecrypt_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("ct");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QByteArray>("pt");
        int rows = 0, fails = 0;
        for (const Vector &v : readVectors(vectorsDir + u"ciphers/AES/GCM/gcmDecrypt256.rsp"_s)) {
            if (!gcmSelected(v))
                continue;
            ++rows;
            // A bool adds as 0 or 1.
            fails += v.fail;
            QTest::newRow(qPrintable(gcmRowName(v)))
                << hex(v.fields[u"Key"_s]) << hex(v.fields[u"IV"_s]) << hex(v.fields[u"CT"_s])
                << hex(v.fields[u"AAD"_s]) << hex(v.fields[u"Tag"_s]) << v.fail
                << hex(v.fields.value(u"PT"_s));
        }
        QCOMPARE(rows, 375);
        // At least one refusal case must be among the selected rows, or refusal would go untested.
        QVERIFY(fails > 0);
    }

    void gcmDecrypt()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, ct);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, tag);
        QFETCH(bool, fail);
        QFETCH(QByteArray, pt);

        AesGcm gcm(key);
        QByteArray out(ct.size(), Qt::Uninitialized);
        // decrypt must answer false exactly for the FAIL cases and true for all the others.
        QCOMPARE(gcm.decrypt(iv, ct, tag, out.data(), aad), !fail);
        // For a refused case the output buffer's contents are not examined.
        if (!fail)
            QCOMPARE(out.toHex(), pt.toHex());
    }

    void x25519Rfc7748_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("expected");
        // readVectors starts a case only at a Count line, so this check catches a file that parsed
        // into nothing.
        const auto vectors = readVectors(vectorsDir + u"asymmetric/X25519/rfc7748.txt"_s);
        QVERIFY(!vectors.isEmpty());
        for (const Vector &v : vectors)
            QTest::newRow(qPrintable(v.name)) << hex(v.fields[u"INPUT_SCALAR"_s])
                                              << hex(v.fields[u"INPUT_U"_s]) << hex(v.fields[u"OUTPUT_U"_s]);
    }

    void x25519Rfc7748()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        // For each vector, the free function and the agreement object must give the same shared
        // value.
        QCOMPARE(x25519(scalar, u).toHex(), expected.toHex());
        X25519Agreement agreement(scalar);
        QCOMPARE(agreement.sharedSecret(u).toHex(), expected.toHex());
        // A second agreement on the same object gives the same answer.
        QCOMPARE(agreement.sharedSecret(u).toHex(), expected.toHex());
    }

    void x25519PublicKeyIsScalarTimesBase()
    {
        // The X25519 base point u = 9, written as 32 little-endian bytes: 9 in the first byte and
        // zeros after it.
        QByteArray base(32, '\0');
        base[0] = 9;
        // A fresh random key on each run: the equality has to hold for any key, not only a known
        // one.
        const QByteArray privateKey = randomBytes(32);
        QCOMPARE(x25519PublicKey(privateKey), x25519(privateKey, base));
    }

    // RFC 7914, section 11.
    void pbkdf2HmacSha256Rfc7914_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        // Each expected output is 64 bytes (128 hex digits), the length that pbkdf2HmacSha256 is
        // asked for below.
        QTest::newRow("passwd/salt/1")
            << QByteArray("passwd") << QByteArray("salt") << 1
            << QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                   "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("Password/NaCl/80000")
            << QByteArray("Password") << QByteArray("NaCl") << 80000
            << QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                   "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    }

    void pbkdf2HmacSha256Rfc7914()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        // iterations is the PBKDF2 round count. The two rows cover a single round and a long chain
        // of 80000.
        QCOMPARE(pbkdf2HmacSha256(password, salt, iterations, 64).toHex(), expected.toHex());
    }
};

QTEST_GUILESS_MAIN(TstCryptoVectors)
#include "tst_crypto_vectors.moc"
