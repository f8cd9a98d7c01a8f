/*
 * Puts a secret on the clipboard and remembers it in s_secret, so clearIfOurs later clears the
 * clipboard only while it still holds that exact text.
 */
#include "platform/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

namespace {

QString s_secret;

QClipboard *clipboard()
{
    // Without a QGuiApplication there is no clipboard, so put and clearIfOurs then do nothing.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

namespace SecretClipboard {

void put(const QString &secret)
{
    QClipboard *board = clipboard();
    if (!board || secret.isEmpty())
        return;
    board->setText(secret);
    s_secret = secret;
}

void clearIfOurs()
{
    const QString secret = std::exchange(s_secret, QString());
    QClipboard *board = clipboard();
    if (board && !secret.isEmpty() && board->text() == secret)
        board->clear();
}

} // namespace SecretClipboard
