// The chat-list answer of 1,000 chats, as the service writes it, read into contacts with their
// times shifted by the local offset, against the least any client does with it: the JSON document
// read and each entry's two names taken, as the start-up floor does. Run with TZ unset, as on a
// desktop, so that the local zone comes from the system's zone file.

#include "core/iso_time.h"
#include "data/repositories/contact_repository.h"

#include "bench_report.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

constexpr int chatCount = 1000;

// The keys and kinds of value the service's "/users/chats" entries carry.
QByteArray answer()
{
    QJsonArray list;
    const QDateTime newest(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < chatCount; ++i) {
        const QString name = u"Собеседник%1"_s.arg(i);
        list.append(QJsonObject{
            {u"id"_s, i + 2},
            {u"username"_s, u"user%1"_s.arg(i)},
            {u"first_name"_s, name},
            {u"last_name"_s, u"User"_s},
            {u"name"_s, name},
            {u"surname"_s, u"User"_s},
            {u"avatar_file_id"_s, QJsonValue::Null},
            {u"avatar_url"_s, QJsonValue::Null},
            {u"public_key"_s, QString(44, u'K')},
            {u"online"_s, i % 7 == 0},
            {u"last_online"_s, QJsonValue::Null},
            {u"about"_s, QJsonValue::Null},
            {u"phone"_s, QJsonValue::Null},
            {u"email"_s, QJsonValue::Null},
            {u"show_avatar"_s, true},
            {u"last_message"_s, QString(160, u'C')},
            {u"last_message_id"_s, 5000 + i},
            {u"last_message_type"_s, u"text"_s},
            // A chat list spans days: one newest message every 40 minutes, back from the newest.
            {u"last_message_time"_s, newest.addSecs(-2400 * i).toString(u"yyyy-MM-ddTHH:mm:ss.zzz000"_s)},
            {u"unread_count"_s, i % 3},
            {u"first_unread_message_id"_s, i % 3 ? 5000 + i : 0},
        });
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

const QByteArray &body()
{
    static const QByteArray b = answer();
    return b;
}

void document(benchmark::State &state)
{
    for (auto _ : state) {
        QStringList names;
        for (const QJsonValue &chat : QJsonDocument::fromJson(body()).array()) {
            const QJsonObject o = chat.toObject();
            names.append(o.value("first_name"_L1).toString() + u' ' + o.value("last_name"_L1).toString());
        }
        benchmark::DoNotOptimize(names);
    }
}

void contacts(benchmark::State &state)
{
    const int offset = IsoTime::localUtcOffsetNow();
    for (auto _ : state)
        benchmark::DoNotOptimize(ContactRepository::contactsWithOffset(body(), offset));
}

BENCHMARK(document)->Name("answer_document")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(contacts)->Name("answer_contacts")->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchReport report;
    report.run(argc, argv);
    if (report.has("answer_contacts") && report.has("answer_document"))
        std::cout << "ratio: answer_contacts_vs_document " << report.ms("answer_contacts") / report.ms("answer_document")
                  << '\n';
    return 0;
}
