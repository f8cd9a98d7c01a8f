/*
 * Implements the Linux side of self-update. verifyInstaller parses the downloaded CMS file and
 * streams its attached program into a newly created file while OpenSSL checks the signature. It
 * then checks the signer's certificate against the pin and the signed version against the running
 * one. ProgramFile deletes that output on every throw until keep() runs as the very last step.
 * verifyInstallerInBackground runs the same check on a worker thread and turns the message it
 * returns back into an AppError on the awaiting side.
 */
#include "platform/update_platform.h"

#include "core/app_error.h"
#include "platform/app_version.h"
#include "update_publisher_pin.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One overload per OpenSSL type lets a single deleter serve every Owned pointer.
struct Deleter
{
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(STACK_OF(X509) *p) const { sk_X509_free(p); }
    void operator()(ASN1_OBJECT *p) const { ASN1_OBJECT_free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Empty on failure, which never equals a 32-byte pin.
QByteArray sha256Of(X509 *cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// Removes the program file unless released: every way out but a pass leaves nothing behind.
class ProgramFile
{
public:
    // The file survives destruction only once keep() has run.
    explicit ProgramFile(QString path) : m_path(std::move(path)) {}
    ~ProgramFile()
    {
        if (!m_kept)
            QFile::remove(m_path);
    }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

// The version the signer gave the installer; none when it names none.
std::optional<QString> signedVersionOf(CMS_ContentInfo *cms)
{
    // Only index 0 is read, because verifyInstaller has already required exactly one signer.
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // The 1 accepts only the dotted numeric form and never looks up a name.
    Owned<ASN1_OBJECT> oid(OBJ_txt2obj(UpdatePlatform::versionAttribute, 1));
    if (!signer || !oid)
        return std::nullopt;
    const int at = CMS_signed_get_attr_by_OBJ(signer, oid.get(), -1);
    // The second search starts after the first hit, so any further occurrence of the attribute
    // names no version.
    if (at < 0 || CMS_signed_get_attr_by_OBJ(signer, oid.get(), at) >= 0)
        return std::nullopt; // none, or more than one
    X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, at);
    // The set must hold exactly one value, and that value must be a UTF8String; anything else
    // names no version.
    if (!attribute || X509_ATTRIBUTE_count(attribute) != 1)
        return std::nullopt;
    const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (!value || value->type != V_ASN1_UTF8STRING)
        return std::nullopt;
    const ASN1_STRING *text = value->value.utf8string;
    return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)), ASN1_STRING_length(text));
}

} // namespace

const char *const UpdatePlatform::versionAttribute = "2.25.56231566517797737022418039637530529138";

UpdatePlatform::~UpdatePlatform() = default;

QString UpdatePlatform::platformName()
{
    return u"linux"_s;
}

QString UpdatePlatform::runningVersion()
{
    return QStringLiteral(ZV_VERSION);
}

QByteArray UpdatePlatform::pinnedPublisherFingerprint()
{
    // An empty macro gives an empty array, which verifyInstaller rejects by its size check.
    return QByteArray::fromHex(QByteArrayLiteral(ZV_UPDATE_PUBLISHER_SHA256));
}

void UpdatePlatform::verifyInstaller(const QString &signedFile, const QString &programFile,
                                     const QByteArray &publisherFingerprint, const QString &runningVersion)
{
    // 32 bytes is the SHA-256 length. This is checked first, so no file is created without a
    // usable pin.
    if (publisherFingerprint.size() != 32)
        throw AppError(u"В этой сборке не задан издатель обновлений"_s);
    Owned<BIO> in(BIO_new_file(QFile::encodeName(signedFile).constData(), "rb"));
    if (!in)
        throw AppError(u"Не удалось открыть загруженный файл"_s);
    Owned<CMS_ContentInfo> cms(d2i_CMS_bio(in.get(), nullptr));
    // The content must be attached: a detached signature carries no program to write.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) == 1)
        throw AppError(u"Загруженный файл не является подписанным установщиком"_s);
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        throw AppError(u"У установщика должна быть ровно одна подпись"_s);

    // Created here, owner-only and never through a link, so nobody else can have it open.
    const int fd = ::open(QFile::encodeName(programFile).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL fails on any existing file. The guard is made only after this point, so a file this
    // call did not create is never removed.
    if (fd < 0)
        throw AppError(u"Не удалось создать файл установщика"_s);
    ProgramFile program(programFile);
    // With BIO_CLOSE the BIO owns fd from here on, so only a failure to create the BIO needs the
    // manual close.
    Owned<BIO> out(BIO_new_fd(fd, BIO_CLOSE));
    if (!out) {
        ::close(fd);
        throw AppError(u"Не удалось создать файл установщика"_s);
    }
    // The signer's certificate is pinned below; no chain is looked at.
    const bool valid = CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY) == 1;
    const bool written = BIO_flush(out.get()) == 1;
    // Closes the descriptor before any throw and before the permission change.
    out.reset();
    if (!valid)
        throw AppError(u"Подпись установщика недействительна"_s);
    if (!written)
        throw AppError(u"Не удалось записать файл установщика"_s);
    // The certificates stay owned by cms; the deleter frees only the stack.
    Owned<STACK_OF(X509)> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1 || sha256Of(sk_X509_value(signers.get(), 0)) != publisherFingerprint)
        throw AppError(u"Установщик подписан не издателем приложения"_s);
    const std::optional<QString> version = signedVersionOf(cms.get());
    if (!version)
        throw AppError(u"Установщик не называет подписанную версию"_s);
    // Passes only on a positive order. An equal version (0), an older one (negative) and a version
    // compare cannot order (none) all throw.
    const std::optional<int> order = AppVersion::compare(*version, runningVersion);
    if (!order || *order <= 0)
        throw AppError(u"Версия установщика не новее установленной: "_s + *version);
    // Owner read, write and execute (0700), set only after every check has passed.
    if (!QFile::setPermissions(programFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw AppError(u"Не удалось сделать установщик исполняемым"_s);
    program.keep();
}

QCoro::Task<void> UpdatePlatform::verifyInstallerInBackground(QString signedFile, QString programFile,
                                                              QByteArray publisherFingerprint, QString runningVersion)
{
    // The worker answers the failure's message; AppError does not cross threads.
    const auto check = [](QString from, QString to, QByteArray pin, QString running) -> QString {
        try {
            verifyInstaller(from, to, pin, running);
            // A null string marks success; only a non-null message counts as a failure.
            return QString();
        } catch (const AppError &e) {
            return e.message();
        }
    };
    const QString failure =
        co_await QtConcurrent::run(check, signedFile, programFile, publisherFingerprint, runningVersion);
    // Rethrown on the coroutine's side once the co_await has resumed it.
    if (!failure.isNull())
        throw AppError(failure);
}

bool UpdatePlatform::launch(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

void UpdatePlatform::quit(int exitCode)
{
    // Asks the event loop to return with exitCode instead of ending the process at once.
    QCoreApplication::exit(exitCode);
}
