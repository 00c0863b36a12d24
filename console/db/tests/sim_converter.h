// The simulated line behind a converter on a free loopback address, and link settings that
// reach it the way the window's fields would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link_settings.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/trade_record.h"

namespace dbflows {

class SimConverter : public LinkSettings {
  public:
    explicit SimConverter(std::vector<uint8_t> addresses = {1})
        : line(std::make_shared<vktm::sim::Line>(vktm::sim::LineConfig{addresses})),
          converter(vktm::sim::ConverterEndpoint::OnFreeLoopback(line)) {}

    bool SerialMode() const override { return false; }
    std::string PortText() const override { return "1"; }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return converter->Ip(); }
    std::string TcpPortText() const override { return std::to_string(converter->TcpPort()); }

    // Appends a record to terminal 1's record area exactly as given.
    void AddRaw(const vktm::sim::RecordImage& bytes, uint8_t address = 1) {
        line->With(address, [&](vktm::sim::Terminal& t) {
            t.State().records.push_back(vktm::sim::StoredRecord{bytes, false});
        });
    }

    std::shared_ptr<vktm::sim::Line> line;
    std::unique_ptr<vktm::sim::ConverterEndpoint> converter;
};

}  // namespace dbflows
