#include "file_chooser.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>
#include <memory>

#include "app_icon.h"

QString QtNameFilter(const QString& filter) {
    const QStringList parts = filter.split('|', Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // A description that already ends in its patterns ("语音文件(*.wav)") is shown as it is.
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        if (parts[i].endsWith('(' + patterns + ')'))
            filters << parts[i];
        else
            filters << parts[i] + " (" + patterns + ")";
    }
    return filters.join(";;");
}

QString QtDefaultSuffix(const QString& extension) {
    const qsizetype dot = extension.lastIndexOf('.');
    const QString suffix = dot < 0 ? extension : extension.mid(dot + 1);
    return suffix.contains('*') ? QString() : suffix;
}

namespace {

// File types as Qt 5 named them: Qt 6 calls a folder "Folder" in a context its Chinese
// catalogue lacks, and a file by its MIME type's comment in the locale's language
// ("plain text document"), which the window's own language does not change.
class ChineseFileTypes : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return info.isRoot() ? QFileDialog::tr("Drive") : QFileDialog::tr("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QFileDialog::tr("File")
                                : QFileDialog::tr("%1 File").arg(suffix.toUpper());
    }
};

// Sizes in Chinese ("2 字节"): Qt writes the unit in the locale's language.
class ChineseFileSizes : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex source = mapToSource(index);
        if (role == Qt::DisplayRole && index.column() == kSizeColumn && files &&
            !files->isDir(source)) {
            return QLocale(QLocale::Chinese, QLocale::China).formattedDataSize(files->size(source));
        }
        return QIdentityProxyModel::data(index, role);
    }

  private:
    static constexpr int kSizeColumn = 1;
};

QFileDialog* MakeDialog(QWidget* owner, const FileRequest& request, QFileDialog::FileMode mode) {
    auto* dialog = new QFileDialog(owner, request.title);
    dialog->setWindowIcon(AppIcon());
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(mode);
    dialog->setNameFilter(QtNameFilter(request.filter));
    dialog->setDefaultSuffix(QtDefaultSuffix(request.defaultExtension));
    static ChineseFileTypes types;
    dialog->setIconProvider(&types);
    dialog->setProxyModel(new ChineseFileSizes(dialog));
    dialog->setOption(QFileDialog::ReadOnly, false);
    if (!request.folder.isEmpty())
        dialog->setDirectory(request.folder);
    // Qt sizes the columns for English texts ("mp3Folder"): size, type and date as wide as
    // what they show, the name taking the rest.
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    return dialog;
}

QStringList Run(QWidget* owner, const FileRequest& request, QFileDialog::FileMode mode,
                QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen) {
    std::unique_ptr<QFileDialog> dialog(MakeDialog(owner, request, mode));
    dialog->setAcceptMode(accept);
    if (request.appends) {
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("追加"));
    }
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}

}  // namespace

std::optional<QString> QtFileChooser::OpenFile(QWidget* owner, const FileRequest& request) {
    const QStringList files = Run(owner, request, QFileDialog::ExistingFile);
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}

QStringList QtFileChooser::OpenFiles(QWidget* owner, const FileRequest& request) {
    return Run(owner, request, QFileDialog::ExistingFiles);
}

std::optional<QString> QtFileChooser::SaveFile(QWidget* owner, const FileRequest& request) {
    const QStringList files = Run(owner, request, QFileDialog::AnyFile, QFileDialog::AcceptSave);
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}
