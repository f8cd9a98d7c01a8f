#pragma once

#include <QNetworkReply>
#include <QString>
#include <exception>

// A failure a user may see. Screens show message() or strip the "Exception: " of text().
class AppError : public std::exception
{
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    QString text() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// A transport failure: no answer from the service at all.
class NetworkError : public AppError
{
public:
    NetworkError(QString message, QNetworkReply::NetworkError code)
        : AppError(std::move(message)), m_code(code) {}

    QNetworkReply::NetworkError code() const noexcept { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};
