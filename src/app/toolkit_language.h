#pragma once

#include <QLocale>

class QCoreApplication;

// Qt's own labels and formats in the client's language: Russian.
namespace ToolkitLanguage {
QLocale locale();
// Qt's translations as Debian ships them (qt6-translations-l10n), the few labels of the fallback
// file dialog they lack, and the Russian locale as the default; answers whether Qt's own
// catalogues were found.
bool install(QCoreApplication *app);
} // namespace ToolkitLanguage
