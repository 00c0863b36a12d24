// "导出..." of "站点": the rows as shown (filtered, in the shown order) as CSV after a
// byte-order mark, with an 异常 column of 1 or 0.
#pragma once

#include <QString>

class CSiteModel;
class QAbstractProxyModel;

// `shown` is the view's proxy over `model`. False when the file cannot be written.
bool SaveSiteTableCsv(const QString& path, const CSiteModel& model,
                      const QAbstractProxyModel& shown);
