#include "app/app_registry.h"
#include "app/frame_marks.h"
#include "app/startup_sequence.h"
#include "app/toolkit_language.h"
#include "core/service_url.h"
#include "domain/services/rest_network_access.h"
#include "platform/shader_cache.h"
#include "platform/tls_trust.h"
#include "presentation/screens/chat/local_copies.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

Q_IMPORT_QML_PLUGIN(ZanthorvalePlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // glibc gives threads heaps of their own, up to eight per core, and each keeps what its
    // thread freed: the render, QML loader, network and pool threads held about 4 MB of freed
    // start-up memory at the chat list. Two heaps serve them all; a limit set in the environment wins.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") && !qEnvironmentVariable("GLIBC_TUNABLES").contains(u"arena_max"))
        mallopt(M_ARENA_MAX, 2);
#endif
    // Qt Quick's texture atlas takes its size from the screen (2048 x 1024, 8 MB, on a full-HD
    // one); the client's small images fit one of 512 x 512. A size given in the environment wins.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    // Before the GL driver loads: its shader cache must not be able to kill the client on a full disk.
    ShaderCache::prepare();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Zanthorvale"_s);
    QGuiApplication::setApplicationDisplayName(u"Zanthorvale"_s);

    // The local service signs with a CA of its own; the local run names it in SSL_CERT_FILE.
    TlsTrust::trustCertificateFileFromEnvironment();
    // Every start speaks to the service first (the sign-in or the session's refresh): its
    // handshake runs while the window is built.
    RestNetworkAccess::shared()->preconnect(QUrl(ServiceUrl::baseUrl()));
    StartupSequence::run(QCoreApplication::arguments());
    // Recordings and thumbnails a killed run left in the temporary folder, off the interface thread.
    QThreadPool::globalInstance()->start([] { LocalCopies::removeLeftovers(); });

    // The toolkit's own labels, sizes and dates in the client's one language.
    ToolkitLanguage::install(&app);
    QQuickStyle::setStyle(u"Material"_s);

    QQmlApplicationEngine engine;
    engine.setUiLanguage(ToolkitLanguage::locale().name());
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.addImportPath(u"qrc:/qt/qml"_s);
    engine.load(QUrl(u"qrc:/qt/qml/Zanthorvale/qml/Main.qml"_s));
    // Nothing is drawn before the event loop runs; the store has been opening meanwhile, and the
    // stored theme is in place for the first frame.
    StartupSequence::openProtectedStorage(std::chrono::milliseconds(500));
    AppRegistry::bindShellTheme();
    if (qEnvironmentVariableIsSet(FrameMarks::environmentVariable) && !engine.rootObjects().isEmpty())
        FrameMarks::watch(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
    return app.exec();
}
