/*
 * Makes Russian the default locale and loads Qt's own catalogues for it from the installed
 * translations folder. It then installs one more translator that answers two file-dialog labels
 * those catalogues lack. Qt searches translators in reverse order of installation, so the
 * fallback, installed last, is asked first; its empty answers pass every other text on to the
 * catalogues.
 */
#include "app/toolkit_language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

// Qt Quick's fallback file dialog has two labels that Qt 6.4's catalogues do not translate.
class FallbackDialogLabels : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Nothing is loaded into this translator, so the base class would call it empty; overriding
    // keeps it counted as holding translations.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QHash<QByteArray, QString> labels{
            {"FileDialog\nFile name", u"Имя файла"_s},
            {"FileDialog\nFilter", u"Фильтр"_s},
        };
        if (!context || !sourceText)
            return {};
        // The key is the context and source text joined by a newline. An unknown pair gives an
        // empty string, which sends the lookup on to the next translator.
        return labels.value(QByteArray(context) + '\n' + sourceText);
    }
};

} // namespace

QLocale ToolkitLanguage::locale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

bool ToolkitLanguage::install(QCoreApplication *app)
{
    QLocale::setDefault(locale());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool found = true;
    // "qt" gathers the base and the multimedia catalogues; the Quick ones are their own.
    for (const QString &catalogue : {u"qt"_s, u"qtdeclarative"_s}) {
        auto *translator = new QTranslator(app);
        // Tries files named from the catalogue, the underscore and the locale, for example qt_ru;
        // a missing file only clears found and frees the translator.
        if (translator->load(locale(), catalogue, u"_"_s, folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            found = false;
            qInfo().noquote() << u"Qt's translations not found: "_s + catalogue + u" in "_s + folder;
            delete translator;
        }
    }
    QCoreApplication::installTranslator(new FallbackDialogLabels(app));
    return found;
}
