#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

// Finding and pressing items of a loaded view. Delegates of repeaters and the pages of stacks
// are no QObject children of the view: these walk the item tree.
namespace uitest {

inline bool shownOnScreen(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return item != nullptr;
}

inline QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The first visible item under root whose property holds a T that accept takes, and that T (a
// pane's view and a loader's item are no QObject children of the window).
template<typename T, typename Accept>
QQuickItem *itemHolding(QQuickItem *root, const char *property, Accept accept)
{
    if (!root)
        return nullptr;
    if (T *held = qvariant_cast<T *>(root->property(property)); held && root->isVisible() && accept(held))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemHolding<T>(child, property, accept))
            return found;
    }
    return nullptr;
}

template<typename T, typename Accept>
T *heldBy(QQuickItem *root, const char *property, Accept accept)
{
    QQuickItem *item = itemHolding<T>(root, property, accept);
    return item ? qvariant_cast<T *>(item->property(property)) : nullptr;
}

// The first item shown on screen whose "text" is the text.
inline QQuickItem *shownWithText(QQuickItem *root, const QString &text)
{
    if (!root)
        return nullptr;
    if (root->property("text").toString() == text && shownOnScreen(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownWithText(child, text))
            return found;
    }
    return nullptr;
}

// The texts shown under row that reach beyond it: a name from outside keeps to its row.
inline QStringList textsBeyond(QQuickItem *row)
{
    QStringList beyond;
    const QRectF bounds = row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).adjusted(-0.5, -0.5, 0.5, 0.5);
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible() || item->opacity() <= 0.0)
            return;
        if (item->inherits("QQuickText") &&
            !bounds.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))))
            beyond.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(row);
    return beyond;
}

// No image of the tree is still loading (icons are decoded in the background too).
inline bool imagesLoading(QQuickItem *root)
{
    constexpr int loading = 2; // Image.Loading
    if (root->isVisible() && root->property("status").toInt() == loading && root->property("source").isValid())
        return true;
    for (QQuickItem *child : root->childItems()) {
        if (imagesLoading(child))
            return true;
    }
    return false;
}

inline bool imagesSettled(QQuickWindow *window)
{
    return QTest::qWaitFor([window] { return !imagesLoading(window->contentItem()); });
}

// Clicks the item's centre once layouts have put it inside the window.
inline void clickOn(QQuickItem *item)
{
    QQuickWindow *window = item->window();
    const auto centre = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    const bool inside = QTest::qWaitFor([&] { return QRectF(0, 0, window->width(), window->height()).contains(centre()); });
    Q_UNUSED(inside); // the click shows what it hit either way
    QTest::mouseClick(window, Qt::LeftButton, {}, centre().toPoint());
}

} // namespace uitest
