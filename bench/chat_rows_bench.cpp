// The chat list's first frame: a list of 1,000 chats, every preview still being decrypted, made
// and drawn in a real window, against the same list of plain ItemDelegates with the names, as
// the start-up floor draws it. Prints the process's CPU time and the wall time from handing the
// list its rows to the swap of the frame that shows them, medians of the rounds, and their ratio.
// Run under an X server: xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/chat_rows_bench

#include "qml_window.h"

#include "logic/contact_list_model.h"
#include "presentation/widgets/chat_list_rows.h"

#include "bench_report.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

constexpr int chatCount = 1000;
constexpr int rounds = 15;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

const char *const scene = R"(import QtQuick
import QtQuick.Controls
import Zanthorvale

Item {
    property var rows: null
    property bool plain: false
    Loader {
        objectName: "list"
        anchors.fill: parent
        active: parent.rows !== null
        sourceComponent: ListView {
            model: rows
            reuseItems: true
            delegate: plain ? floorRow : chatRow
        }
    }
    Component {
        id: chatRow
        ChatRow { width: ListView.view.width }
    }
    Component {
        id: floorRow
        ItemDelegate {
            width: ListView.view.width
            text: model.display
        }
    }
}
)";

int itemsUnder(const QQuickItem *item)
{
    int count = 1;
    for (const QQuickItem *child : item->childItems())
        count += itemsUnder(child);
    return count;
}

// Items per row of the list on screen, its rows counted as the content item's children.
double itemsPerRow(QObject *root)
{
    auto *loader = root->findChild<QQuickItem *>(u"list"_s);
    auto *view = loader ? qvariant_cast<QQuickItem *>(loader->property("item")) : nullptr;
    auto *content = view ? qvariant_cast<QQuickItem *>(view->property("contentItem")) : nullptr;
    if (!content || content->childItems().isEmpty())
        return 0;
    int items = 0;
    for (const QQuickItem *row : content->childItems())
        items += itemsUnder(row);
    return double(items) / content->childItems().size();
}

struct Sample
{
    double cpu = 0;
    double wall = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);

    ContactListModel contacts;
    QList<Contact> list;
    QStringList names;
    const QDateTime newest(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < chatCount; ++i) {
        list.append(Contact(Contact::Fields{.id = i + 2,
                                            .username = u"user%1"_s.arg(i),
                                            .name = u"Собеседник%1"_s.arg(i),
                                            .surname = u"User"_s,
                                            .lastMessage = QString(160, u'C'),
                                            .lastMessageTime = newest.addSecs(-60 * i).toLocalTime(),
                                            .isOnline = i % 7 == 0,
                                            .unreadCount = i % 3,
                                            .lastMessageId = 5000 + i}));
        names.append(u"Собеседник%1 User"_s.arg(i));
    }
    contacts.setContacts(list);
    ChatListRows rows;
    rows.setContacts(&contacts);
    QStringListModel plainRows(names);

    QTemporaryDir dir;
    const QString file = dir.filePath(u"Scene.qml"_s);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(scene) < 0)
        return 1;
    out.close();

    uitest::QmlWindow w;
    if (!w.loadComponent(QUrl::fromLocalFile(file), QSize(1100, 720)) || !w.waitForReady()) {
        std::cerr << qPrintable(w.warnings().join(u'\n')) << '\n';
        return 1;
    }
    QQuickWindow *window = w.window();
    QObject *root = w.root();

    std::atomic<bool> shown = false;
    std::atomic<bool> prepared = false;
    bool filled = false;
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window, [&] { prepared = filled; }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { shown = prepared.load(); }, Qt::DirectConnection);

    const auto measure = [&](QAbstractItemModel *model, bool plain) {
        root->setProperty("rows", QVariant());
        root->setProperty("plain", plain);
        filled = false;
        QTest::qWait(100);
        shown = prepared = false;
        QElapsedTimer wall;
        const double cpu = cpuMs();
        wall.start();
        root->setProperty("rows", QVariant::fromValue(model));
        filled = true;
        window->update();
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return Sample{cpuMs() - cpu, wall.nsecsElapsed() / 1e6};
    };

    measure(&rows, false); // the first of each makes the compiled types and glyphs
    const double chatItems = itemsPerRow(root);
    measure(&plainRows, true);
    const double floorItems = itemsPerRow(root);
    QList<double> chatCpu, chatWall, floorCpu, floorWall;
    for (int i = 0; i < rounds; ++i) {
        const Sample chat = measure(&rows, false);
        const Sample floor = measure(&plainRows, true);
        chatCpu.append(chat.cpu);
        chatWall.append(chat.wall);
        floorCpu.append(floor.cpu);
        floorWall.append(floor.wall);
    }
    if (!w.warnings().isEmpty()) {
        std::cerr << qPrintable(w.warnings().join(u'\n')) << '\n';
        return 1;
    }
    std::cout << "ms: chat_rows_cpu " << median(chatCpu) << " (floor " << median(floorCpu) << ")\n"
              << "ms: chat_rows_wall " << median(chatWall) << " (floor " << median(floorWall) << ")\n"
              << "count: items_per_row " << chatItems << " (floor " << floorItems << ")\n"
              << "ratio: chat_rows_cpu_vs_floor " << median(chatCpu) / median(floorCpu) << '\n';
    return 0;
}
