// A result sink for a presenter on the worker thread: each result goes to the GUI thread as a
// signal carrying its fields, so a page fills its table from data, not from the log's text.
#pragma once

#include <QObject>

#include "result_sink.h"

Q_DECLARE_METATYPE(ResultFields)

class CResultRelay : public QObject, public ResultSink {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Called on the worker thread; receivers connect queued.
    void Take(const ResultFields& result) override { emit Taken(result); }

  signals:
    void Taken(const ResultFields& result);
};
