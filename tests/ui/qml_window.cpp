/*
 * Loads QML views into a real window for UI tests and checks what they show. Each QmlWindow
 * installs the process-wide message handler, loads a window or a component hosted in one, and must
 * wait in waitForReady before screenshots or checks. warnings() joins this engine's warnings with
 * process messages logged since the window was made. The free functions set the theme without
 * animation, and walk the item tree for poor contrast, cut text and numbers split from their
 * units.
 */
#include "qml_window.h"

#include "app/theme_bridge.h"
#include "core/color_scheme.h"
#include "presentation/screens/appearance_settings_screen.h"

#include <QDir>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links in the statically built QML module so its import resolves from resources.
Q_IMPORT_QML_PLUGIN(ZanthorvalePlugin)

using namespace Qt::StringLiterals;

namespace uitest {

namespace {

// Messages of the whole process, kept from the first QmlWindow on.
QMutex messagesMutex;
// Shared by every QmlWindow and guarded by messagesMutex, since messages can be logged from any
// thread. It is never cleared; each window remembers where its own messages begin.
QStringList messages;
// Kept so that messages still reach the earlier handler, usually the console.
QtMessageHandler previousHandler = nullptr;

// A message counts as QML when its category is qml, js or qt.qml*, its source is a .qml file, or
// its text starts with a qrc: or file: URL. A null category or file is read as empty.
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

// Keeps warnings, criticals and fatals from anywhere, but debug and info only from QML, and drops
// environment noise. Every message is passed on to the earlier handler.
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
    // The static flag means the style is set and the handler installed once per process, before
    // any engine builds controls.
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

// Narrow is 480×800 and wide is 1280×800.
QSize sizeOf(Width width) { return width == Width::narrow ? QSize(480, 800) : QSize(1280, 800); }

QString Look::suffix() const
{
    // For example, a dark look at narrow width gives "dark-narrow", which screenshot adds to the
    // file name.
    return (dark ? u"dark-"_s : u"light-"_s) + (width == Width::narrow ? u"narrow"_s : u"wide"_s);
}

void applyAccent(const QColor &seed)
{
    ThemeBridge *theme = ThemeBridge::instance();
    const int duration = theme->animationDuration();
    // With the duration at zero, the seed colour takes effect at once instead of animating, and
    // the old duration is restored afterwards.
    theme->setAnimationDuration(0);
    theme->setSeedColor(seed);
    theme->setAnimationDuration(duration);
}

namespace {

// The kinds of drawn mark whose contrast is checked: text, line icons and progress rings.
enum class Mark { text, symbol, ring };

double effectiveOpacity(const QQuickItem *item)
{
    // The product of the opacities of the item and all its ancestors; for example, 0.5 under 0.5
    // gives 0.25.
    double opacity = 1.0;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The part of the item the window shows: inside every clipping item above it.
QRectF shownRect(const QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        // Only clipping ancestors cut the rectangle, and it may end up empty.
        if (up->clip())
            rect &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    }
    return rect;
}

// The colour most of the area shows (colours of the same 16 steps per channel taken together,
// so that a gradient has one).
QColor dominantColour(const QImage &picture, const QRect &area)
{
    struct Bucket
    {
        int count = 0;
        qint64 r = 0, g = 0, b = 0;
    };
    QHash<int, Bucket> buckets;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // The key packs the top four bits of each channel. For example, (255,128,0) gives
            // 15<<8 | 8<<4 | 0 = 3968. The colour returned is the average of the real pixels in
            // that bucket.
            Bucket &bucket = buckets[(qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4)];
            ++bucket.count;
            bucket.r += qRed(p);
            bucket.g += qGreen(p);
            bucket.b += qBlue(p);
        }
    // On a tie, the bucket found first in hash order wins.
    Bucket best;
    for (const Bucket &bucket : std::as_const(buckets))
        if (bucket.count > best.count)
            best = bucket;
    // An empty area yields an invalid colour.
    if (best.count == 0)
        return {};
    return QColor(int(best.r / best.count), int(best.g / best.count), int(best.b / best.count));
}

QColor over(const QColor &top, double alpha, const QColor &bottom)
{
    // A linear blend of each channel: alpha 1 gives top and alpha 0 gives bottom, and the result
    // is opaque.
    const auto mix = [alpha](double a, double b) { return a * alpha + b * (1.0 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())));
}

std::optional<Mark> markOf(const QQuickItem *item)
{
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))
        return item->property("text").toString().trimmed().isEmpty() ? std::nullopt : std::optional(Mark::text);
    // The line icons (ZvIcon): an image drawn in its "color".
    if (item->inherits("QQuickImage") && item->property("color").isValid() && item->property("name").isValid())
        return item->property("name").toString().isEmpty() ? std::nullopt : std::optional(Mark::symbol);
    // Text kinds are tested first, so a text item never counts as a ring. Rings are running busy
    // indicators or items whose class name contains one of the painter names.
    if ((item->inherits("QQuickBusyIndicator") && item->property("running").toBool()) ||
        QByteArray(item->metaObject()->className()).contains("CircleProgressPainter") ||
        QByteArray(item->metaObject()->className()).contains("SpinnerArc"))
        return Mark::ring;
    return std::nullopt;
}

void collectFailures(QQuickItem *item, const QImage &picture, QStringList &failures)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    // Rings are checked even when disabled, while text and icons are checked only when enabled.
    // Children are walked in every case.
    if (const std::optional<Mark> mark = markOf(item); mark && (*mark == Mark::ring || item->isEnabled())) {
        const QRect area = shownRect(item).toAlignedRect() & picture.rect();
        const double opacity = effectiveOpacity(item);
        // Areas smaller than 4×4 pixels and marks at effective opacity 0.05 or less are not
        // checked.
        if (area.width() >= 4 && area.height() >= 4 && opacity > 0.05) {
            const QColor back = dominantColour(picture, area);
            double ratio = 0.0;
            double needed = 3.0;
            QColor front;
            // A ring has no single colour property, so the pixel that contrasts most with the
            // dominant background is used, against the 3:1 bar.
            if (*mark == Mark::ring) {
                // The ring's own colour is what stands out most from its background.
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QColor p = picture.pixelColor(x, y);
                        if (const double r = contrastRatio(p, back); r > ratio) {
                            ratio = r;
                            front = p;
                        }
                    }
            } else {
                const QColor colour = item->property("color").value<QColor>();
                // The mark's colour is blended at its own alpha times the effective opacity over
                // the background. For example, an opaque colour at opacity 0.5 lands halfway.
                front = over(colour, colour.alphaF() * opacity, back);
                ratio = contrastRatio(front, back);
                if (*mark == Mark::text) {
                    const QFont font = item->property("font").value<QFont>();
                    // Point sizes become pixels at 96 per inch, so 12 pt gives 16 px. Text is
                    // large at 24 px or more, or at 18.66 px and DemiBold or heavier; large text
                    // needs 3:1 and other text 4.5:1.
                    const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
                    const bool large = px >= 24.0 || (px >= 18.66 && font.weight() >= QFont::DemiBold);
                    needed = large ? 3.0 : 4.5;
                }
            }
            if (ratio < needed) {
                const QString name = !item->objectName().isEmpty() ? item->objectName()
                                                                    : QString::fromLatin1(item->metaObject()->className());
                // Each failure gives the name, the first 40 characters of the text or icon name,
                // the ratio to two decimals, the bar, and both colours.
                failures.append(u"%1 \"%2\": %3 : 1 < %4 (%5 on %6)"_s.arg(
                    name, item->property(*mark == Mark::text ? "text" : "name").toString().left(40),
                    QString::number(ratio, 'f', 2), QString::number(needed), front.name(), back.name()));
            }
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectFailures(child, picture, failures);
}

} // namespace

void addAccentRows()
{
    // Adds one data row for each accent in light and in dark, named for example "#rrggbb dark".
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("accent");
    for (const QColor &accent : AppearanceSettingsScreenState::accentColors())
        for (bool dark : {false, true})
            QTest::addRow("%s %s", qPrintable(accent.name()), dark ? "dark" : "light") << dark << accent;
}

QStringList contrastFailures(QQuickItem *root, const QImage &picture)
{
    QStringList failures;
    // A null root or picture gives no failures. RGB32 makes every pixel read back opaque.
    if (root && !picture.isNull())
        collectFailures(root, picture.convertToFormat(QImage::Format_RGB32), failures);
    return failures;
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
    // The directory is a compile-time definition.
    return QUrl::fromLocalFile(QStringLiteral(ZV_UI_TEST_QML_DIR) + u'/' + fileName);
}

QmlWindow::QmlWindow()
{
    installHandler();
    // The handler is installed before the count is taken, so warnings() reports only messages
    // logged after this point.
    m_firstMessage = messageCount();
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    m_engine->setOutputWarningsToStandardError(false);
    // The engine no longer prints its warnings itself; they are stored and logged again as info.
    // The handler does not keep that info message, since it is not from QML, so nothing is counted
    // twice.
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
    // The engine is reset last, after the objects it created.
    m_engine.reset();
}

QStringList QmlWindow::warnings() const
{
    QMutexLocker lock(&messagesMutex);
    // This engine's warnings come first, then process messages from this window's start on.
    return m_engineWarnings + messages.mid(m_firstMessage);
}

bool QmlWindow::finishLoad(QObject *created)
{
    // A null object fails without replacing m_root.
    if (!created)
        return false;
    m_root = created;
    return waitForReady();
}

bool QmlWindow::loadWindow(const QUrl &url, QSize size)
{
    // PreferSynchronous lets create run at once for local and resource files, with no wait for
    // loading.
    QQmlComponent component(m_engine.get(), url, QQmlComponent::PreferSynchronous);
    QObject *created = component.create();
    if (!created) {
        m_engineWarnings.append(component.errorString());
        return false;
    }
    m_window = qobject_cast<QQuickWindow *>(created);
    if (!m_window) {
        m_engineWarnings.append(u"not a window: "_s + url.toString());
        // A created object that is not a window is deleted and the load fails.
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
    // The host window is the module's own window type, built from inline source with an empty URL.
    host.setData("import QtQuick\nimport Zanthorvale\nZvWindow { title: \"Zanthorvale\" }\n", QUrl());
    m_window = qobject_cast<QQuickWindow *>(host.create());
    if (!m_window) {
        m_engineWarnings.append(host.errorString());
        return false;
    }
    m_window->resize(size);

    QQmlComponent component(m_engine.get(), url, QQmlComponent::PreferSynchronous);
    // beginCreate lets the parent and properties be set before completion, so bindings and
    // completion handlers already see them.
    QObject *created = component.beginCreate(m_engine->rootContext());
    if (!created) {
        m_engineWarnings.append(component.errorString());
        return false;
    }
    QQuickItem *content = m_window->contentItem();
    if (auto *item = qobject_cast<QQuickItem *>(created)) {
        item->setParentItem(content);
        item->setSize(content->size());
        // The item starts at the content's size and follows later resizes. The connections live
        // only as long as the item.
        QObject::connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
        QObject::connect(content, &QQuickItem::heightChanged, item,
                         [item, content] { item->setHeight(content->height()); });
    } else {
        // A popup takes the window's content as its parent item.
        created->setParent(content);
        // A popup gets both a QObject parent and its "parent" property.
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
    // The theme is set before loading, so the view is built in the right scheme.
    applyTheme(look.dark);
    return loadComponent(url, sizeOf(look.width), properties);
}

bool QmlWindow::waitForReady()
{
    // Ready means the window is exposed and the theme has stopped animating. Without a window the
    // result is false.
    if (!m_window || !QTest::qWaitForWindowExposed(m_window))
        return false;
    return QTest::qWaitFor([] { return !ThemeBridge::instance()->animating(); });
}

QString QmlWindow::screenshot(const QString &name, const Look &look)
{
    // Returns an empty string when the window is not ready, the grab is empty or saving fails.
    // Otherwise the path is like <dir>/name-light-wide.png.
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
    // Depth-first: the first match in pre-order wins, with the root tested first.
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
    // A null item is never shown.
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

QStringList cutTexts(QQuickItem *root, const QStringList &mayElide)
{
    QStringList cut;
    // A hidden subtree is skipped whole, children included.
    if (!root || !isShownOnScreen(root))
        return cut;
    // Names in mayElide are exempt. Text is reported if it is truncated or its content is wider
    // than the box by more than half a pixel.
    if (root->inherits("QQuickText") && !mayElide.contains(root->objectName())) {
        const QString text = root->property("text").toString();
        // A word wider than its line runs past the box even without an ellipsis.
        const double overflow = root->property("contentWidth").toDouble() - root->width();
        if (!text.isEmpty() && (root->property("truncated").toBool() || overflow > 0.5))
            cut.append(u"\"%1\" (%2 wide, its text %3)"_s.arg(text).arg(root->width())
                           .arg(root->property("contentWidth").toDouble()));
    }
    for (QQuickItem *child : root->childItems())
        cut += cutTexts(child, mayElide);
    return cut;
}

QStringList splitNumbers(QQuickItem *root)
{
    QStringList split;
    if (!root || !isShownOnScreen(root))
        return split;
    // An item without wrapMode reads 0, which is NoWrap, so it is not checked.
    const int wrap = root->property("wrapMode").toInt();
    if (root->inherits("QQuickText") && wrap != QTextOption::NoWrap && root->width() > 0) {
        const QString text = root->property("text").toString();
        // Matches a digit, then spaces or no-break spaces, then a unit, for example "12 MB".
        static const QRegularExpression sized(uR"re(\d[\s\x{00A0}]+(?:B|KB|MB|GB)\b)re"_s);
        // The text is laid out again with the item's font, wrap mode and width to find where its
        // lines break.
        QTextLayout layout(text, root->property("font").value<QFont>());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapMode(wrap));
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(root->width());
        layout.endLayout();
        const auto lineAt = [&layout](int position) {
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                // Gives the index of the line holding the position; positions past the end fall on
                // the last line.
                if (position < line.textStart() + line.textLength())
                    return i;
            }
            return layout.lineCount() - 1;
        };
        for (auto it = sized.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // A match whose first and last characters lie on different lines has its number and
            // unit on separate lines.
            if (lineAt(match.capturedStart()) != lineAt(match.capturedEnd() - 1))
                split.append(u"\"%1\" (%2 wide): \"%3\""_s.arg(text).arg(root->width()).arg(match.captured()));
        }
    }
    for (QQuickItem *child : root->childItems())
        split += splitNumbers(child);
    return split;
}

} // namespace uitest
