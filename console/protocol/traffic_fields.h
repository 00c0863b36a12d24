// Frame data shown field by field, as the protocol table describes it. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cardsys/trade_record_layout.h"
#include "protocol_table.h"

// The fields of `data` by the layout among `layouts` that fits its length (DecodeFields), those
// shown; empty when none fits or the layout shows nothing.
std::string FieldsText(std::span<const DataLayout> layouts, std::span<const uint8_t> data);
// "交易类型 0x01 卡号 74565 ..." or, for goods, "商品辅助记录 流水号 2571 商品 1:2.50".
std::string TradeRecordText(const cardsys::TradeRecordData& record);
// "0x0F": one byte as the traffic view shows codes
std::string TrafficHex2(unsigned value);
// "61 03 01 00 61 9C"
std::string HexBytes(std::span<const uint8_t> bytes);
