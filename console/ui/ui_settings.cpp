/*
 * Keeps the console's window settings in the native per-user store, and reads them back with
 * checks so that bad stored values fall back to defaults. OpenUiSettings creates a new QSettings
 * on each call, and every helper here either takes one from the caller or opens its own. The DB
 * and line-option helpers read and write one named group, with beginGroup and endGroup paired
 * inside each call. CRememberingChooser wraps another chooser: it fills in the folder last used
 * for the same title and filter, and stores the chosen file's folder after a successful choice.
 */
#include "ui_settings.h"

#include <QFileInfo>
#include <QUrl>

#include "field_reader.h"
#include "ui_text.h"

std::unique_ptr<QSettings> OpenUiSettings() {
    // Each call returns its own object, owned by the caller; the tests clear the store through one
    // as well.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kSettingsOrganisation),
                                       QString::fromLatin1(kSettingsApplication));
}

// Returns an empty string when the settings can be saved, and otherwise a full sentence for the
// operator. A path that is a folder is reported before writability is even asked.
QString SettingsUnsavableText(QSettings& settings) {
    const QString path = settings.fileName();
    const QFileInfo file(path);
    QString why;
    if (file.isDir())
        why = QStringLiteral("%1 是文件夹，不是文件").arg(path);
    else if (settings.isWritable())  // creates the folder when it can
        return {};
    else if (file.exists())
        why = QStringLiteral("文件 %1 不可写").arg(path);
    else
        why = QStringLiteral("文件夹 %1 无法创建或不可写").arg(file.absolutePath());
    return QStringLiteral("窗口设置无法保存：%1；本次的设置不会被记住。").arg(why);
}

// Accepts a stored bool, or the text "true" or "false" in any case with surrounding spaces.
// Anything else, including a missing key, "1" or "yes", gives the fallback.
bool LoadFlag(const QSettings& settings, const QString& key, bool fallback) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return fallback;
}

// A missing key returns the fallback and leaves note unchanged. A stored value that FieldReader
// refuses also returns the fallback, and sets note to the refusal plus either "cleared" (when the
// fallback is empty) or the default used.
QString LoadNumberText(const QSettings& settings, const QString& key, const char* field, int min,
                       int max, const QString& fallback, QString& note) {
    if (!settings.contains(key))
        return fallback;
    const QString text = settings.value(key).toString();
    FieldReader check;
    check.Int(field, Std8(text), min, max, 0);  // an empty field stays as it was left
    if (check.Ok())
        return text;
    const QString refusal = Qt8(check.Refusal());
    note = fallback.isEmpty()
               ? QStringLiteral("窗口设置中的%1，已清空。").arg(refusal)
               : QStringLiteral("窗口设置中的%1，已改用默认值 %2。").arg(refusal, fallback);
    return fallback;
}

// All five fields are stored as text under the group; LoadDbParams reads the same keys back.
void StoreDbParams(QSettings& settings, const QString& group, const DbParams& params) {
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("server"), Qt8(params.server));
    settings.setValue(QStringLiteral("user"), Qt8(params.user));
    settings.setValue(QStringLiteral("database"), Qt8(params.database));
    settings.setValue(QStringLiteral("manager"), Qt8(params.manager));
    settings.setValue(QStringLiteral("port"), Qt8(params.port));
    settings.endGroup();
}

// Only keys present in the group override the defaults, so a partly filled group keeps the rest.
DbParams LoadDbParams(QSettings& settings, const QString& group, const DbParams& defaults) {
    DbParams p = defaults;
    settings.beginGroup(group);
    const auto read = [&](const char* key, std::string& field) {
        const QString name = QString::fromLatin1(key);
        if (settings.contains(name))
            field = Std8(settings.value(name).toString());
    };
    read("server", p.server);
    read("user", p.user);
    read("database", p.database);
    read("manager", p.manager);
    read("port", p.port);
    settings.endGroup();
    return p;
}

void StoreLineOptions(QSettings& settings, const QString& group,
                      const trelkon::LineOptions& options) {
    settings.beginGroup(group);
    // The echo mode is stored by name; LoadLineOptions parses that name back.
    settings.setValue(QStringLiteral("echo"), QString::fromLatin1(EchoModeName(options.echo)));
    // The RS-485 delays are kept while another way is chosen, for the next switch back.
    settings.setValue(QStringLiteral("rs485"), options.rs485.enabled);
    settings.setValue(QStringLiteral("rts_on_send"), options.rs485.rtsOnSend);
    settings.setValue(QStringLiteral("delay_before_ms"), options.rs485.delayBeforeMs);
    settings.setValue(QStringLiteral("delay_after_ms"), options.rs485.delayAfterMs);
    settings.setValue(QStringLiteral("rts_toggle"), options.rtsToggle);
    settings.endGroup();
}

// An echo name that does not parse keeps the default mode. rts_on_send defaults to true when
// missing or unreadable.
trelkon::LineOptions LoadLineOptions(QSettings& settings, const QString& group) {
    trelkon::LineOptions o;
    settings.beginGroup(group);
    if (const auto echo =
            trelkon::ParseEchoMode(Std8(settings.value(QStringLiteral("echo")).toString())))
        o.echo = *echo;
    const auto delay = [&](const char* key, uint32_t& field) {
        bool ok = false;
        const uint value = settings.value(QString::fromLatin1(key)).toUInt(&ok);
        // A delay that is not a number or exceeds kMaxLineDelayMs leaves the field at its default.
        if (ok && value <= kMaxLineDelayMs)
            field = value;
    };
    o.rs485.enabled = LoadFlag(settings, QStringLiteral("rs485"), false);
    o.rs485.rtsOnSend = LoadFlag(settings, QStringLiteral("rts_on_send"), true);
    delay("delay_before_ms", o.rs485.delayBeforeMs);
    delay("delay_after_ms", o.rs485.delayAfterMs);
    // The two ways exclude each other; a hand-edited file with both keeps the driver's.
    o.rtsToggle = !o.rs485.enabled && LoadFlag(settings, QStringLiteral("rts_toggle"), false);
    settings.endGroup();
    return o;
}

QString CRememberingChooser::FolderKey(const FileRequest& request) {
    // Percent-encoded, so a '/' in a filter cannot open a settings group.
    const QString id = request.title + QLatin1Char('|') + request.filter;
    // Example: a title and filter joined by '|' become one percent-encoded key under folders/, so
    // each distinct request remembers its own folder.
    return QStringLiteral("folders/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

FileRequest CRememberingChooser::WithFolder(const FileRequest& request) const {
    FileRequest r = request;
    // A folder the caller set takes precedence; the remembered one fills in only when none was
    // given.
    if (r.folder.isEmpty())
        r.folder = OpenUiSettings()->value(FolderKey(request)).toString();
    return r;
}

void CRememberingChooser::Remember(const FileRequest& request, const QString& path) const {
    // Stores the chosen file's absolute folder, not the file itself.
    OpenUiSettings()->setValue(FolderKey(request), QFileInfo(path).absolutePath());
}

std::optional<QString> CRememberingChooser::OpenFile(QWidget* owner, const FileRequest& request) {
    auto path = inner_.OpenFile(owner, WithFolder(request));
    if (path)
        Remember(request, *path);
    return path;
}

QStringList CRememberingChooser::OpenFiles(QWidget* owner, const FileRequest& request) {
    QStringList paths = inner_.OpenFiles(owner, WithFolder(request));
    // Only the first chosen file's folder is remembered.
    if (!paths.isEmpty())
        Remember(request, paths.first());
    return paths;
}

std::optional<QString> CRememberingChooser::SaveFile(QWidget* owner, const FileRequest& request) {
    // A cancelled dialog leaves the remembered folder as it was.
    auto path = inner_.SaveFile(owner, WithFolder(request));
    if (path)
        Remember(request, *path);
    return path;
}
