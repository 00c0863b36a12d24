#include "file_chooser.h"

#include <QFileDialog>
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

QFileDialog* MakeDialog(QWidget* owner, const FileRequest& request, QFileDialog::FileMode mode) {
    auto* dialog = new QFileDialog(owner, request.title);
    dialog->setWindowIcon(AppIcon());
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(mode);
    dialog->setNameFilter(QtNameFilter(request.filter));
    dialog->setDefaultSuffix(QtDefaultSuffix(request.defaultExtension));
    dialog->setOption(QFileDialog::ReadOnly, false);
    if (!request.folder.isEmpty())
        dialog->setDirectory(request.folder);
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
