// What the window remembers per user between runs, kept with QSettings in the user's config
// folder ($XDG_CONFIG_HOME/vktm/vktm-gui.conf). Passwords are never written.
#pragma once

#include <QSettings>
#include <memory>

#include "db_params.h"
#include "file_chooser.h"
#include "trelkon/line_options.h"

inline constexpr const char* kSettingsOrganisation = "vktm";
inline constexpr const char* kSettingsApplication = "vktm-gui";

// The window's settings file; named explicitly so that tests and tools open the same one
// whatever their own application name is.
std::unique_ptr<QSettings> OpenUiSettings();

// Why nothing the window remembers can be kept in `settings`' file, as a log line naming the
// path ("窗口设置无法保存：..."); empty when it can be written.
QString SettingsUnsavableText(QSettings& settings);

// A remembered flag: true or false as the file spells them; anything else (a hand-edited
// "maybe") is `fallback`, not true.
bool LoadFlag(const QSettings& settings, const QString& key, bool fallback);

// A remembered number of the link, as text: a whole number from `min` to `max`, or empty
// (kept as it was left). Anything else, and a missing key, is `fallback`; a value refused sets
// `note` to the log line that says so, naming `field` ("窗口设置中的端口超出范围（1–65535）：
// 85549，已改用默认值 1001。").
QString LoadNumberText(const QSettings& settings, const QString& key, const char* field, int min,
                       int max, const QString& fallback, QString& note);

// Everything of `params` but the password, under `group`.
void StoreDbParams(QSettings& settings, const QString& group, const DbParams& params);
// The values stored under `group` over `defaults`; the password stays the default's.
DbParams LoadDbParams(QSettings& settings, const QString& group, const DbParams& defaults);

// The longest RS-485 turn-around delay the line options take (trelkon::ParseRs485Mode).
inline constexpr uint32_t kMaxLineDelayMs = 10000;

// What sits between the PC and the bus ("串口设置…"), under `group`.
void StoreLineOptions(QSettings& settings, const QString& group,
                      const trelkon::LineOptions& options);
// The stored options; a value that is missing or out of range keeps the default's.
trelkon::LineOptions LoadLineOptions(QSettings& settings, const QString& group);

// A page whose fields are remembered; the window saves and restores every such page.
class CRememberedPage {
  public:
    virtual ~CRememberedPage() = default;
    virtual void SaveSettings(QSettings& settings) const = 0;
    virtual void LoadSettings(QSettings& settings) = 0;
};

// Opens each file dialog in the folder its last answer came from; a dialog is known by its
// title and filter.
class CRememberingChooser : public CFileChooser {
  public:
    explicit CRememberingChooser(CFileChooser& inner) : inner_(inner) {}
    std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) override;
    QStringList OpenFiles(QWidget* owner, const FileRequest& request) override;
    std::optional<QString> SaveFile(QWidget* owner, const FileRequest& request) override;

    static QString FolderKey(const FileRequest& request);

  private:
    FileRequest WithFolder(const FileRequest& request) const;
    void Remember(const FileRequest& request, const QString& path) const;

    CFileChooser& inner_;
};
