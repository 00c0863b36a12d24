// Collecting every record of a terminal without losing or repeating one (collect_all_flow.cpp
// says how).
#pragma once

#include <functional>

#include "terminal_operations.h"

class CollectAllFlow {
  public:
    // `operations` must outlive the flow.
    explicit CollectAllFlow(TerminalOperations& operations) : ops_(operations) {}

    // Collects records until the terminal has no more. Each record's lines and result go
    // out, then `keep` must confirm the record is safely stored before the next request
    // acknowledges it; when it does not, the run ends and the record stays on the terminal. A
    // lost or damaged reply is asked for again (a record that comes twice because an
    // acknowledgement was lost is shown once), up to kBlockAttempts times in a row. 1 when the
    // terminal reported that it has no more records. A cancel request ends the run after the
    // exchange in hand; the record kept last is still acknowledged, and the record that
    // request brings stays on the terminal unshown. The link must be open.
    int Run(const std::function<bool(const ComPtr<ITradeRecord>&)>& keep);

  private:
    TerminalOperations& ops_;
};
