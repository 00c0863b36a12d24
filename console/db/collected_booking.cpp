#include "collected_booking.h"

#include "ado_database.h"
#include "equipment_lookup.h"
#include "last_error.h"
#include "trade_booking.h"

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
    if (!OpenBookingConnection(open->store, open->database, params_)) {
        say_(LastError::Text());
        return false;
    }
    open->equipment.emplace(open->database, EquipmentLookup::OnLine(params_.manager, params_.port),
                            EquipmentLookup::Answers::Remembered);
    open_ = std::move(open);
    return true;
}

bool CollectedTradeBooking::Keep(const ComPtr<ITradeRecord>& record) {
    const std::lock_guard lock(*turns_);
    try {
        if (!Opened())
            return false;
        const BookingOutcome outcome = BookTrade(open_->store, *open_->equipment, record);
        switch (outcome.reason) {
            case BookingOutcome::Reason::None:
                // Booked before (an acknowledgement that never reached the terminal): not lost.
                say_(outcome.kind == BookingOutcome::Kind::Booked ? "成功入库"
                                                                  : "入库失败：" + outcome.text);
                break;
            case BookingOutcome::Reason::Damaged:
                say_("交易记录存在错误，无法入库，留在终端上。");
                break;
            case BookingOutcome::Reason::NoEquipment:
                say_("在指定的管理机、指定的串口号上未找到对应的设备编号。");
                break;
            default:
                say_("入库失败：" + outcome.text);
                break;
        }
        return outcome.InDatabase();
    } catch (const _com_error& e) {
        say_(e.ErrorMessage());
        return false;
    }
}
