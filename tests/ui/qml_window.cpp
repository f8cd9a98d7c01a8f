#include "qml_window.h"

#include "app/theme_bridge.h"

#include <QDir>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(ZanthorvalePlugin)

using namespace Qt::StringLiterals;

namespace uitest {

namespace {

// Messages of the whole process, kept from the first QmlWindow on.
QMutex messagesMutex;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

bool fromQml(const QMessageLogContext &context, const QString &text)
{
    const QLatin1StringView category(context.category ? context.category : "");
    const QLatin1StringView file(context.file ? context.file : "");
    return category == "qml"_L1 || category == "js"_L1 || category.startsWith("qt.qml"_L1)
           || file.endsWith(".qml"_L1) || text.startsWith("qrc:"_L1) || text.startsWith("file:"_L1);
}

// The platform's own complaints about the test machine are not the view's.
bool environmentNoise(const QMessageLogContext &context, const QString &text)
{
    const QLatin1StringView category(context.category ? context.category : "");
    // A machine without a sound server: the conversation readies its microphone all the same.
    return text.startsWith("QStandardPaths:"_L1) || category.startsWith("qt.qpa"_L1)
           || text.startsWith("PulseAudioService:"_L1);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if ((type != QtDebugMsg && type != QtInfoMsg) || fromQml(context, text)) {
        if (!environmentNoise(context, text)) {
            QMutexLocker lock(&messagesMutex);
            messages.append(text);
        }
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

void installHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QQuickStyle::setStyle(u"Material"_s);
    previousHandler = qInstallMessageHandler(handler);
}

qsizetype messageCount()
{
    QMutexLocker lock(&messagesMutex);
    return messages.size();
}

} // namespace

QSize sizeOf(Width width) { return width == Width::narrow ? QSize(480, 800) : QSize(1280, 800); }

QString Look::suffix() const
{
    return (dark ? u"dark-"_s : u"light-"_s) + (width == Width::narrow ? u"narrow"_s : u"wide"_s);
}

void applyTheme(bool dark)
{
    ThemeBridge *theme = ThemeBridge::instance();
    const int duration = theme->animationDuration();
    theme->setAnimationDuration(0);
    theme->setDark(dark);
    theme->setAnimationDuration(duration);
}

QUrl moduleFile(const QString &relativePath) { return QUrl(u"qrc:/qt/qml/Zanthorvale/"_s + relativePath); }

QUrl testFile(const QString &fileName)
{
    return QUrl::fromLocalFile(QStringLiteral(ZV_UI_TEST_QML_DIR) + u'/' + fileName);
}

QmlWindow::QmlWindow()
{
    installHandler();
    m_firstMessage = messageCount();
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    m_engine->setOutputWarningsToStandardError(false);
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(), [this](const QList<QQmlError> &errors) {
        for (const QQmlError &e : errors) {
            m_engineWarnings.append(e.toString());
            qInfo().noquote() << u"QML warning: "_s + e.toString();
        }
    });
}

QmlWindow::~QmlWindow()
{
    delete m_window.data();
    delete m_root.data();
    m_engine.reset();
}

QStringList QmlWindow::warnings() const
{
    QMutexLocker lock(&messagesMutex);
    return m_engineWarnings + messages.mid(m_firstMessage);
}

bool QmlWindow::finishLoad(QObject *created)
{
    if (!created)
        return false;
    m_root = created;
    return waitForReady();
}

bool QmlWindow::loadWindow(const QUrl &url, QSize size)
{
    QQmlComponent component(m_engine.get(), url, QQmlComponent::PreferSynchronous);
    QObject *created = component.create();
    if (!created) {
        m_engineWarnings.append(component.errorString());
        return false;
    }
    m_window = qobject_cast<QQuickWindow *>(created);
    if (!m_window) {
        m_engineWarnings.append(u"not a window: "_s + url.toString());
        delete created;
        return false;
    }
    m_window->resize(size);
    m_window->show();
    return finishLoad(created);
}

bool QmlWindow::loadComponent(const QUrl &url, QSize size, const QVariantMap &properties)
{
    QQmlComponent host(m_engine.get());
    host.setData("import QtQuick\nimport Zanthorvale\nZvWindow { title: \"Zanthorvale\" }\n", QUrl());
    m_window = qobject_cast<QQuickWindow *>(host.create());
    if (!m_window) {
        m_engineWarnings.append(host.errorString());
        return false;
    }
    m_window->resize(size);

    QQmlComponent component(m_engine.get(), url, QQmlComponent::PreferSynchronous);
    QObject *created = component.beginCreate(m_engine->rootContext());
    if (!created) {
        m_engineWarnings.append(component.errorString());
        return false;
    }
    QQuickItem *content = m_window->contentItem();
    if (auto *item = qobject_cast<QQuickItem *>(created)) {
        item->setParentItem(content);
        item->setSize(content->size());
        QObject::connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
        QObject::connect(content, &QQuickItem::heightChanged, item,
                         [item, content] { item->setHeight(content->height()); });
    } else {
        // A popup takes the window's content as its parent item.
        created->setParent(content);
        created->setProperty("parent", QVariant::fromValue(content));
    }
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        created->setProperty(it.key().toUtf8().constData(), it.value());
    component.completeCreate();
    m_window->show();
    return finishLoad(created);
}

bool QmlWindow::loadComponent(const QUrl &url, const Look &look, const QVariantMap &properties)
{
    applyTheme(look.dark);
    return loadComponent(url, sizeOf(look.width), properties);
}

bool QmlWindow::waitForReady()
{
    if (!m_window || !QTest::qWaitForWindowExposed(m_window))
        return false;
    return QTest::qWaitFor([] { return !ThemeBridge::instance()->animating(); });
}

QString QmlWindow::screenshot(const QString &name, const Look &look)
{
    if (!waitForReady())
        return {};
    const QImage image = m_window->grabWindow();
    const QString dir = QStringLiteral(ZV_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + u'-' + look.suffix() + u".png"_s;
    return !image.isNull() && image.save(path) ? path : QString();
}

QQuickItem *itemByName(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemByName(child, objectName))
            return found;
    }
    return nullptr;
}

bool isShownOnScreen(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return item != nullptr;
}

QQuickItem *shownItemWithText(QQuickItem *root, const QString &text)
{
    if (!root)
        return nullptr;
    if (root->property("text").toString() == text && isShownOnScreen(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownItemWithText(child, text))
            return found;
    }
    return nullptr;
}

} // namespace uitest
