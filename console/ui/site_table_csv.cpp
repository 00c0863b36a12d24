/*
 * Writes the table rows that the view shows, filtered and in its sort order, as CSV. Each shown
 * row is mapped back through the proxy to the model's row for its texts and its attention flag.
 */
#include "site_table_csv.h"

#include <QAbstractProxyModel>
#include <QSaveFile>

#include "csv_text.h"
#include "site_model.h"

bool SaveSiteTableCsv(const QString& path, const CSiteModel& model,
                      const QAbstractProxyModel& shown) {
    QString text = CsvRecord(CSiteModel::Headers() << QStringLiteral("异常"));
    for (int r = 0; r < shown.rowCount(); ++r) {
        const int source = shown.mapToSource(shown.index(r, 0)).row();
        const SiteRow& row = model.Rows()[static_cast<size_t>(source)];
        text += CsvRecord(model.Texts(row) << (model.NeedsAttention(row) ? QStringLiteral("1")
                                                                         : QStringLiteral("0")));
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CsvFileBytes(text));
    return file.commit();
}
