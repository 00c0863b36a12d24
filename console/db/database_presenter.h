// The database buttons of the console without their window: re-collecting trade records into
// the card-system database, the error-trade file (listing and import) and the operation-log
// import. Lines go to the log sink, message boxes to the message sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_presenter.h"
#include "db_params.h"
#include "message_sink.h"

class CDatabasePresenter : public CCommandPresenter {
  public:
    // All four references must outlive the presenter.
    CDatabasePresenter(const LinkSettings& settings, LogSink& log, MessageSink& messages,
                       LinkSession& session);
    // Over the operations of a line that are already there; both must outlive the presenter.
    CDatabasePresenter(TerminalOperations& operations, MessageSink& messages);

    // "重采入库": every record of the days start to end, one transaction each, then a line of
    // counts. 0 when the run ended on a failure or left a record out of the database.
    int RecollectIntoDatabase(DATE start, DATE end, const DbParams& params);

    // "打开错误交易记录文件" with the chosen path (none: cancelled) lists the file's records;
    // "导入库中" stores the records of the file chosen last. 0 when they ended on a failure.
    int ListErrorTrades(const std::optional<std::string>& chosen);
    int ImportErrorTrades(const DbParams& params);
    const std::string& ErrorTradePath() const { return errorTradePath_; }
    // A file chosen without listing it (the command line's import).
    void SetErrorTradePath(const std::string& path) { errorTradePath_ = path; }

    // "选择日志文件" with the chosen .mdb file (none: cancelled); a clean run ends with a line of
    // counts. 0 when it ended on a failure or left an entry out of the database.
    int ImportOperationLog(const std::optional<std::string>& chosen, const DbParams& params);

    // The operation-log file's database password: $VKTM_OPLOG_PASSWORD, else the built-in one.
    static std::string OperationLogPassword();

  private:
    MessageSink& messages_;
    std::string errorTradePath_;
};

// Leading blanks, an optional sign and the leading digits (0 when there are none); the value
// stops growing just past 32 bits, which no caller accepts.
struct DecimalDigits {
    bool negative = false;
    uint64_t value = 0;
};
DecimalDigits ReadDecimalDigits(const std::string& text);

// The decimal prefix as an int, clamped to its range.
int DecimalPrefix(const std::string& text);
