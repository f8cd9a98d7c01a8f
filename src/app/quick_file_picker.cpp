/*
 * Shows a Qt Quick Dialogs FileDialog, built from inline QML, over the focused or first visible
 * Quick window and waits for its answer as a coroutine. DialogEnd turns accepted, rejected and
 * destroyed into one ended signal and records whether it was accepted. A static flag keeps a
 * second request from opening another dialog while one is open. The answer is the chosen local
 * path, or nothing on cancel, on a non-local URL, or when no window or dialog could be made.
 */
#include "app/quick_file_picker.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Turns the dialog's two endings into one signal a coroutine can wait for.
class DialogEnd : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Stays false unless onAccepted runs; a destroyed dialog reaches onRejected and leaves it
    // false.
    bool accepted = false;

public slots:
    void onAccepted()
    {
        accepted = true;
        emit ended();
    }
    void onRejected() { emit ended(); }

signals:
    void ended();
};

QQuickWindow *workingWindow()
{
    // The focused Quick window is preferred; otherwise the first visible top-level Quick window is
    // taken.
    if (auto *focused = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()))
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    }
    return nullptr;
}

// The user's pictures, else the home folder: never the program's working folder.
QString startFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // An empty or missing pictures location falls back to the home folder.
    return !pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath();
}

} // namespace

QCoro::Task<std::optional<QString>> QuickFilePicker::pickFile(Request request)
{
    // One dialog at a time: a second tap while one is open opens nothing.
    static bool open = false;
    // The flag is shared by every picker instance and is set only after the dialog has been
    // opened.
    if (open)
        co_return std::nullopt;
    QQuickWindow *window = workingWindow();
    QQmlEngine *engine = window ? qmlEngine(window) : nullptr;
    if (!engine) {
        qInfo().noquote() << u"File picker: no window to show the dialog over"_s;
        co_return std::nullopt;
    }
    QQmlComponent component(engine);
    component.setData("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFile }\n", QUrl());
    // Held as a QPointer because the dialog may be destroyed while the coroutine waits.
    const QPointer<QObject> dialog(component.create());
    if (!dialog) {
        qInfo().noquote() << u"File picker: "_s + component.errorString();
        co_return std::nullopt;
    }
    dialog->setProperty("title", dialogTitle(request));
    dialog->setProperty("nameFilters", request.nameFilters);
    dialog->setProperty("parentWindow", QVariant::fromValue(window));
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(startFolder()));
    // DialogEnd lives in the coroutine frame; the connections end with it.
    DialogEnd end;
    QObject::connect(dialog, SIGNAL(accepted()), &end, SLOT(onAccepted()));
    QObject::connect(dialog, SIGNAL(rejected()), &end, SLOT(onRejected()));
    // A dialog that goes away unanswered counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, &end, &DialogEnd::onRejected);
    QMetaObject::invokeMethod(dialog, "open");
    open = true;
    co_await qCoro(&end, &DialogEnd::ended);
    // Cleared on any ending, so the next request can open a dialog.
    open = false;
    if (!dialog)
        co_return std::nullopt;
    // selectedFile is read before deleteLater frees the dialog.
    const QUrl chosen = dialog->property("selectedFile").toUrl();
    dialog->deleteLater();
    if (!end.accepted || !chosen.isLocalFile())
        co_return std::nullopt;
    co_return chosen.toLocalFile();
}

#include "quick_file_picker.moc"
