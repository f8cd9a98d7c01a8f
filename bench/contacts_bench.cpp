// The chat-list load of 1,000 chats with previews decrypted, from the in-process service, and
// how long the interface thread went without a timer tick meanwhile. The preview decryption
// alone over the same list is the reference of the ratio.

#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/protected_storage.h"
#include "service_harness.h"

#include "bench_report.h"
#include "seeded_chats.h"
#include "threaded_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

constexpr int chatCount = 1000;
constexpr int runs = 5;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A thousand lines per load would measure the terminal, not the list.
    dropInfoLines();

    ThreadedService service;
    const SeededChats seeded = service.call([](ServiceHarness &h) { return seedChats(h, chatCount); });

    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values = {{u"access_token"_s, seeded.accessToken}, {u"private_key"_s, seeded.myPrivateKey}};
    ProtectedStorage::setInstance(storage);
    CryptoService crypto;

    QList<double> loads;
    QList<double> gaps;
    QList<Contact> loaded;
    for (int run = 0; run < runs; ++run) {
        CryptoService::clearCache();
        ContactProvider provider(crypto);
        provider.setCurrentUserId(seeded.myId);
        QElapsedTimer clock;
        qint64 lastChange = 0;
        QObject::connect(&provider, &ContactProvider::changed, [&] { lastChange = clock.nsecsElapsed(); });
        qint64 lastTick = 0;
        qint64 maxGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            maxGap = std::max(maxGap, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start();
        QCoro::waitFor(provider.loadContacts());
        ticker.stop();
        maxGap = std::max(maxGap, clock.nsecsElapsed() - lastTick);
        if (provider.contacts().size() != chatCount || !provider.contacts().first().isLastMsgDecrypted())
            qFatal("the load did not give %d decrypted chats", chatCount);
        loads.append(lastChange / 1e6);
        gaps.append(maxGap / 1e6);
        loaded = provider.contacts();
    }

    // Reference: the preview decryption alone over the same ciphertexts.
    QList<Contact> encrypted;
    {
        ContactProvider provider(crypto);
        provider.setCurrentUserId(seeded.myId);
        QCoro::waitFor(provider.loadContacts(false));
        encrypted = provider.contacts();
    }
    QList<double> references;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        BulkDecryptArgs args{encrypted, seeded.myPrivateKey, {}};
        const QList<Contact> out = QCoro::waitFor(CryptoService::bulkDecryptContacts(std::move(args)));
        references.append(clock.nsecsElapsed() / 1e6);
        if (out.size() != chatCount)
            qFatal("reference decryption failed");
    }

    const double load = median(loads);
    const double reference = median(references);
    std::cout << "ms: loadContacts1000 " << load << '\n'
              << "ms: maxUiGap " << *std::max_element(gaps.cbegin(), gaps.cend()) << '\n'
              << "ms: bulkDecrypt1000 " << reference << '\n'
              << "ratio: loadContacts1000/bulkDecrypt1000 " << load / reference << '\n';

    return 0;
}
