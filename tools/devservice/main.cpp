#include "dev_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;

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
    parser.addOptions({portOption, dataOption, seedOption});
    parser.process(app);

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
    std::fflush(stdout);
    return app.exec();
}
