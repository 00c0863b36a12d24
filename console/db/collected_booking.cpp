#include "collected_booking.h"

#include "ado_database.h"
#include "database_presenter.h"
#include "equipment_lookup.h"
#include "last_error.h"
#include "record_fields.h"
#include "trade_booking.h"

namespace {

constexpr char kEquipmentLookup[] =
    "SELECT EQUINO FROM Equipment WHERE ADDR = ? AND MANAGER = ? AND PORTNUM = ?";

}  // namespace

struct CollectedTradeBooking::Open {
    ComPtr<ITradeStore> store;
    CADODatabase database;
    std::optional<EquipmentLookup> equipment;
};

CollectedTradeBooking::CollectedTradeBooking(DbParams params, std::shared_ptr<std::mutex> turns,
                                             Say say)
    : params_(std::move(params)), turns_(std::move(turns)), say_(std::move(say)) {}

CollectedTradeBooking::~CollectedTradeBooking() {
    if (open_) {
        const std::lock_guard lock(*turns_);
        open_.reset();
    }
}

bool CollectedTradeBooking::Opened() {
    if (open_)
        return true;
    auto open = std::make_unique<Open>();
    open->store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
    ComPtr<IUnknown> connection;
    open->store.Call(&ITradeStore::get_Connection, connection.Receive());
    open->database.AttachConnection(connection.get());
    // The very connection TradeStore books on, as re-collection opens it.
    if (!open->database.Open(SqlServerConnectionString(params_))) {
        say_(LastError::Text());
        return false;
    }
    open->equipment.emplace(
        open->database, kEquipmentLookup,
        DbParameters{_variant_t(), _variant_t::Of(VT_I4, DecimalPrefix(params_.manager)),
                     _variant_t::Of(VT_I4, DecimalPrefix(params_.port))},
        EquipmentLookup::Answers::Remembered);
    open_ = std::move(open);
    return true;
}

bool CollectedTradeBooking::Keep(const ComPtr<ITradeRecord>& record) {
    const std::lock_guard lock(*turns_);
    try {
        if (!Opened())
            return false;
        LONG status = 0, terminal = 0, type = 0;
        record.Call(&ITradeRecord::get_RecordStatus, &status);
        if (status != 0) {
            say_("交易记录存在错误，无法入库，留在终端上。");
            return false;
        }
        record.Call(&ITradeRecord::get_TerminalNumber, &terminal);
        record.Call(&ITradeRecord::get_TradeType, &type);
        const EquipmentLookup::Result found = open_->equipment->Find(terminal);
        if (found.outcome == EquipmentLookup::Outcome::OpenFailed ||
            found.outcome == EquipmentLookup::Outcome::ReadFailed) {
            say_("入库失败：" + LastError::Text());
            return false;
        }
        if (found.outcome == EquipmentLookup::Outcome::Missing &&
            type != cardsys::kGoodsTradeType) {
            say_("在指定的管理机、指定的串口号上未找到对应的设备编号。");
            return false;
        }
        // A goods record stores no equipment number, as re-collection books it.
        record.Call(&ITradeRecord::put_EquipmentNumber,
                    type == cardsys::kGoodsTradeType ? LONG{0} : found.number);
        record.Call(&ITradeRecord::put_OperatorNumber, LONG{-1});
        if (const auto failure = BookRecord(open_->store, record)) {
            say_("入库失败：" + failure->text);
            // Booked before (an acknowledgement that never reached the terminal): not lost.
            return failure->duplicate;
        }
        say_("成功入库");
        return true;
    } catch (const _com_error& e) {
        say_(e.ErrorMessage());
        return false;
    }
}
