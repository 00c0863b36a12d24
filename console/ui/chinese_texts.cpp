/*
 * Switches the shared libraries' messages to zh_CN, then loads Qt's own qtbase_zh_CN catalogue
 * from Qt's translations folder and installs it for the whole application.
 */
#include "chinese_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "user_language.h"

namespace {

constexpr const char* kLanguage = "zh_CN";

}  // namespace

void UseChineseTexts() {
    UseLanguage("vktm", kLanguage);
    static QTranslator qtTexts;
    // The translator is static so it outlives this call; once loaded it is not empty, so a later
    // call returns here without installing it twice.
    if (!qtTexts.isEmpty())
        return;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_") + QLatin1String(kLanguage);
    if (!qtTexts.load(name, folder)) {
        qWarning("vktm-gui: no %s.qm in %s: Qt's own texts stay English", qPrintable(name),
                 qPrintable(folder));
        return;
    }
    QCoreApplication::installTranslator(&qtTexts);
}
