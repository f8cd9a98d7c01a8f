#include "dev_service.h"
#include "update_publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A shell script that records how it was started in markerPath and does nothing else, padded
// after its end so that a download of it takes a while.
QByteArray demoInstaller(const QString &markerPath)
{
    // Each single quote becomes '\'' so the path can sit inside the single-quoted argument of the
    // script: /tmp/a'b is written as /tmp/a'\''b, which the shell reads back as /tmp/a'b.
    QString quoted = markerPath;
    quoted.replace(u"'"_s, u"'\\''"_s);
    QByteArray script = "#!/bin/sh\n"
                        "# Demo installer of the local stand-in: records its arguments, changes nothing else.\n"
                        "printf '%s\\n' \"$@\" > '"
                        + quoted.toUtf8() + "'\nexit 0\n";
    // Each padding line is 79 bytes ("# ", 76 dots, newline). Lines are added until the script is
    // at least 8 MiB, so the 128 KiB per 100 ms throttle set in main spreads a download over about
    // 64 pieces, roughly 6.4 seconds.
    const QByteArray padding = "# " + QByteArray(76, '.') + '\n';
    while (script.size() < 8 * 1024 * 1024)
        script += padding;
    return script;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"zanthorvale-devservice"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Local stand-in of the messenger service (HTTPS and WSS on 127.0.0.1)"_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port on 127.0.0.1 (default 8443)."_s, u"port"_s, u"8443"_s);
    const QCommandLineOption dataOption(u"data-dir"_s, u"Folder for the generated CA certificate (ca.pem)."_s, u"dir"_s,
                                        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                            .filePath(u"zanthorvale-devservice"_s));
    const QCommandLineOption seedOption(u"seed-demo"_s, u"Create demo accounts with chats between them."_s);
    const QCommandLineOption publisherOption(
        u"publisher-dir"_s, u"Folder of the update publisher's key and certificate (made when missing)."_s, u"dir"_s);
    const QCommandLineOption fingerprintOption(
        u"print-publisher-fingerprint"_s, u"Print the SHA-256 fingerprint of the publisher's certificate and exit."_s);
    const QCommandLineOption offerOption(
        u"offer-update"_s, u"Offer a signed demo installer that writes DATA-DIR/update-marker when it runs."_s);
    parser.addOptions({portOption, dataOption, seedOption, publisherOption, fingerprintOption, offerOption});
    parser.process(app);

    // Stays empty unless a publisher is needed; whether it holds a value later decides if an
    // update is offered.
    std::optional<devservice::UpdatePublisher> publisher;
    if (parser.isSet(fingerprintOption) || parser.isSet(offerOption)) {
        // Without --publisher-dir the key folder is DATA-DIR/publisher, so runs that share a data
        // folder also share the publisher folder.
        const QString dir = parser.isSet(publisherOption) ? parser.value(publisherOption)
                                                           : QDir(parser.value(dataOption)).filePath(u"publisher"_s);
        QString error;
        publisher = devservice::UpdatePublisher::loadOrCreate(dir, &error);
        if (!publisher) {
            std::fprintf(stderr, "zanthorvale-devservice: %s\n", qPrintable(error));
            return 1;
        }
        if (parser.isSet(fingerprintOption)) {
            std::printf("%s\n", qPrintable(publisher->fingerprintHex()));
            return 0;
        }
    }

    // toUInt fails on empty or non-numeric text, and values above 65535 are refused because the
    // quint16 cast would wrap them. Exit code 2 marks a bad argument; 1 marks a failure to load
    // the publisher or to start.
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zanthorvale-devservice: bad --port\n");
        return 2;
    }

    devservice::DevService service;
    if (!service.start(quint16(port), parser.value(dataOption))) {
        std::fprintf(stderr, "zanthorvale-devservice: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    std::printf("zanthorvale-devservice: listening on %s\n", qPrintable(service.baseUrl().toString()));
    std::printf("zanthorvale-devservice: CA certificate %s (point SSL_CERT_FILE at it)\n", qPrintable(service.caFilePath()));
    if (parser.isSet(seedOption)) {
        // Demo passwords are test data and printed on purpose.
        for (const auto &demo : service.seedDemo())
            std::printf("zanthorvale-devservice: demo account %s, password %s, master password %s\n",
                        qPrintable(demo.username), qPrintable(demo.password), qPrintable(demo.masterPassword));
    }
    if (publisher) {
        // The marker path is written into the installer, so a run of it shows up as this file
        // appearing in the data folder.
        const QString marker = QDir(parser.value(dataOption)).filePath(u"update-marker"_s);
        devservice::DownloadOptions throttled;
        throttled.chunkBytes = 128 * 1024;
        throttled.chunkIntervalMs = 100;
        // One part above the client's own: the client offers and starts only a newer version.
        const QString version = QStringLiteral(ZV_DEVSERVICE_CLIENT_VERSION) + u".1"_s;
        const QUrl url =
            service.publishDownload(u"zanthorvale_setup"_s, publisher->sign(demoInstaller(marker), version), throttled);
        service.settings().latestVersion = version;
        service.settings().downloadUrl = url.toString();
        std::printf("zanthorvale-devservice: offering update %s at %s, signed by %s\n",
                    qPrintable(service.settings().latestVersion), qPrintable(url.toString()),
                    qPrintable(publisher->fingerprintHex()));
    }
    // Flushed before the event loop so the printed lines appear at once when stdout is a pipe.
    std::fflush(stdout);
    return app.exec();
}
