// TradeStore: books trade records into the card-system database over one connection of the
// database library, which the caller opens and whose transactions it drives.
#pragma once

#include <string>

#include "cardsys/interfaces.h"
#include "cardsys/trade_store_errors.h"
#include "dbaccess/interfaces.h"
#include "runtime/dispatchimpl.h"
#include "runtime/server.h"
#include "type_library.h"

namespace cardsys {

class TradeStore final
    : public ComObject<DispatchImpl<ITradeStore, &TypeLibrary>, ISupportErrorInfo> {
  public:
    TradeStore(ComModule& module, IUnknown* outer);

    HRESULT SaveRecord(ITradeRecord* record) override;
    HRESULT get_Connection(IUnknown** connection) override;
    HRESULT BeginTrans(LONG* level) override;
    HRESULT CommitTrans() override;
    HRESULT RollbackTrans() override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  protected:
    void* QueryOwnInterface(REFIID riid) override;

  private:
    // Reports why the connection could not be created (it is made once, at construction).
    HRESULT ReportNoConnection() const;
    // The open connection, or a thrown failure with the not-open text.
    IConnection* OpenConnection() const;
    // Runs a connection call, passing its failure on with the connection's description.
    template <class M, class... Args>
    HRESULT Forward(M member, Args... args);

    void SaveGoods(ITradeRecord* record);
    void SaveTrade(ITradeRecord* record);

    ComPtr<IConnection> connection_;
    HRESULT createResult_ = S_OK;
    std::string createError_;
};

}  // namespace cardsys
