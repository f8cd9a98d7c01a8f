#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace uitest {

// The window sizes views are checked at.
enum class Width { narrow, wide };
QSize sizeOf(Width width);

struct Look
{
    bool dark = false;
    Width width = Width::narrow;

    // "light-narrow", "dark-wide", …
    QString suffix() const;
};

// Sets the theme's brightness at once, without the blend.
void applyTheme(bool dark);
// Sets the theme's accent (seed) colour at once, without the blend.
void applyAccent(const QColor &seed);

// Data rows "#rrggbb light", "#rrggbb dark", … with the columns "dark" (bool) and "accent"
// (QColor): both brightnesses with each accent the appearance page offers.
void addAccentRows();

// Shown texts, icons and busy rings under root that do not stand out enough from what lies
// behind them in the window's picture: text 4.5 : 1, large text (24 px, or 18.66 px bold) and
// symbols 3 : 1. Disabled texts and icons are left out, a ring never is. One line per failure.
QStringList contrastFailures(QQuickItem *root, const QImage &picture);

// A file of the Zanthorvale module, as the compiled-in resource.
QUrl moduleFile(const QString &relativePath);
// A QML file of the ui tests' own (tests/ui/qml).
QUrl testFile(const QString &fileName);

// One QML view in a real window. Every warning and message from QML while it lives is kept;
// a test fails when warnings() is not empty.
class QmlWindow
{
public:
    QmlWindow();
    ~QmlWindow();
    QmlWindow(const QmlWindow &) = delete;
    QmlWindow &operator=(const QmlWindow &) = delete;

    // A file whose root is a window (Main.qml).
    bool loadWindow(const QUrl &url, QSize size);
    // A component of any kind (item or popup), placed in a ZvWindow of that size.
    bool loadComponent(const QUrl &url, QSize size, const QVariantMap &properties = {});
    // The same at the look's size, after switching the theme to its brightness.
    bool loadComponent(const QUrl &url, const Look &look, const QVariantMap &properties = {});

    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickWindow *window() const { return m_window; }
    QObject *root() const { return m_root; }
    template<typename T = QObject>
    T *find(const QString &objectName) const
    {
        T *found = m_root ? m_root->findChild<T *>(objectName) : nullptr;
        return found || !m_window ? found : m_window->findChild<T *>(objectName);
    }

    QStringList warnings() const;
    // Waits until the window is on screen and the theme's blend is over.
    bool waitForReady();
    // Writes ${build}/screenshots/NAME-SUFFIX.png and answers its path (empty on failure).
    QString screenshot(const QString &name, const Look &look);

private:
    bool finishLoad(QObject *created);

    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_root;
    QStringList m_engineWarnings;
    qsizetype m_firstMessage = 0;
};

// The item of that name in the item tree under root (a Repeater's items are no QObject children).
QQuickItem *itemByName(QQuickItem *root, const QString &objectName);
// Shown: visible and not transparent, with every item above it.
bool isShownOnScreen(const QQuickItem *item);
// The shown item under root whose "text" is exactly text.
QQuickItem *shownItemWithText(QQuickItem *root, const QString &text);
// Shown texts under root that lose part of themselves: cut with an ellipsis or by a line limit,
// or a word running past the text's box. Texts named in mayElide are left out. One line each.
QStringList cutTexts(QQuickItem *root, const QStringList &mayElide = {});
// Shown wrapping texts under root that put a number and its unit ("3.0 MB", "15 B") on two
// lines, laid out as the text item lays them out. One line each.
QStringList splitNumbers(QQuickItem *root);

} // namespace uitest

#define ZV_VERIFY_NO_QML_WARNINGS(qmlWindow)                                                                   \
    QVERIFY2((qmlWindow).warnings().isEmpty(), qPrintable((qmlWindow).warnings().join(u'\n')))
