// The message bubble's text: cutting 100 KB into links against one plain pass over the same text,
// and a bubble with 100 KB without a blank made and drawn in a real window against a bare plain
// text view of the same text and width. Run by hand under xvfb-run -a -s "-screen 0 1920x1200x24"
// with QT_QPA_PLATFORM=xcb.

#include "qml_window.h"

#include "bench_report.h"
#include "presentation/widgets/message_text.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <iostream>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype textSize = 100 * 1024;

const QString &text(int shape)
{
    static const QString letters(textSize, u'a');
    static const QString oneLink = QString(textSize / 2, u'a') + u'.' + QString(textSize / 2 - 1, u'b');
    static const QString shortLinks = u"a.b "_s.repeated(textSize / 4);
    static const QString prose = u"Обычный текст, в нём есть ссылка a1.b2/c?d=3 и многоточие... "_s.repeated(
        textSize / 62);
    static const QString addresses = u"https://example.com/page?id=123 "_s.repeated(textSize / 32);
    static const QString shortText = u"Привет! Как дела?"_s;
    switch (shape) {
    case 0:
        return letters;
    case 1:
        return oneLink;
    case 2:
        return shortLinks;
    case 3:
        return prose;
    case 4:
        return addresses;
    default:
        return shortText;
    }
}

constexpr int shapes = 6;

const char *shapeName(int shape)
{
    static const char *names[shapes] = {"letters", "one_link", "short_links", "prose", "addresses", "short"};
    return names[shape];
}

// The reference: one pass that reads every character.
void scan(benchmark::State &state)
{
    const QString &t = text(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QStringView(t).count(u'.'));
    state.SetBytesProcessed(state.iterations() * t.size() * 2);
}

void tokenize(benchmark::State &state)
{
    const QString &t = text(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageText::tokenize(t));
    state.SetBytesProcessed(state.iterations() * t.size() * 2);
}

void richText(benchmark::State &state)
{
    const QString &t = text(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageText::richText(t, MessageText::tokenize(t)));
    state.SetBytesProcessed(state.iterations() * t.size() * 2);
}

// One window for every run, with the module's imports.
struct Stage
{
    uitest::QmlWindow qml; // the engine, its imports and the style
    QQuickWindow *window = nullptr;
};

Stage &stage()
{
    static Stage *s = [] {
        auto *made = new Stage;
        QQmlComponent host(made->qml.engine());
        host.setData("import QtQuick\nimport Zanthorvale\nZvWindow { width: 1280; height: 800; visible: true }\n",
                     QUrl());
        made->window = qobject_cast<QQuickWindow *>(host.create());
        if (!made->window || !QTest::qWaitForWindowExposed(made->window))
            qFatal("no window");
        return made;
    }();
    return *s;
}

// Makes the item from QML text with `text` set, puts it in the window and draws one frame.
void makeAndDraw(benchmark::State &state, const QByteArray &qml)
{
    Stage &w = stage();
    QQmlComponent component(w.qml.engine());
    component.setData(qml, QUrl(u"qrc:/qt/qml/Zanthorvale/bench.qml"_s));
    if (component.isError())
        qFatal("%s", qPrintable(component.errorString()));
    const QString &t = text(int(state.range(0)));
    for (auto _ : state) {
        QObject *made = component.beginCreate(w.qml.engine()->rootContext());
        made->setProperty("text", t);
        auto *item = qobject_cast<QQuickItem *>(made);
        item->setParentItem(w.window->contentItem());
        component.completeCreate();
        benchmark::DoNotOptimize(w.window->grabWindow());
        state.PauseTiming();
        delete item;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void bubble(benchmark::State &state)
{
    makeAndDraw(state, "import QtQuick\nimport Zanthorvale\n"
                       "MessageBubble { width: 1280; isWide: true; isMe: true; status: 4 }\n");
}

// The same width and font as the bubble's text, plain text, nothing else.
void plainText(benchmark::State &state)
{
    makeAndDraw(state, "import QtQuick\n"
                       "TextEdit { width: 428; readOnly: true; wrapMode: TextEdit.Wrap; font.pixelSize: 15 }\n");
}

constexpr int repetitions = 5;
BENCHMARK(scan)->Name("scan")->DenseRange(0, shapes - 1)->UseRealTime()->Repetitions(repetitions);
BENCHMARK(tokenize)->Name("tokenize")->DenseRange(0, shapes - 1)->UseRealTime()->Repetitions(repetitions);
BENCHMARK(richText)->Name("rich_text")->DenseRange(0, shapes - 1)->UseRealTime()->Repetitions(repetitions);
BENCHMARK(plainText)
    ->Name("plain_text_view")
    ->DenseRange(0, shapes - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions);
BENCHMARK(bubble)->Name("bubble")->DenseRange(0, shapes - 1)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(
    repetitions);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    dropInfoLines();
    BenchReport report;
    report.run(argc, argv);

    for (int shape = 0; shape < shapes; ++shape) {
        std::string arg("/");
        arg += std::to_string(shape); // not "/" + …: g++ 12 warns falsely of overlapping copies there
        const auto ratio = [&](const char *what, const std::string &name, const std::string &reference) {
            if (report.has(name + arg) && report.has(reference + arg))
                std::cout << "ratio: " << what << '_' << shapeName(shape) << ' '
                          << report.ms(name + arg) / report.ms(reference + arg) << '\n';
        };
        ratio("tokenize_vs_scan", "tokenize", "scan");
        ratio("rich_text_vs_scan", "rich_text", "scan");
        ratio("bubble_vs_plain_text_view", "bubble", "plain_text_view");
        if (report.has("bubble" + arg))
            std::cout << "ms: bubble_made_and_drawn_" << shapeName(shape) << ' ' << report.ms("bubble" + arg)
                      << '\n';
    }
    return 0;
}
