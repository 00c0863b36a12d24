// What a telnet peer sends, taken apart: line data (a doubled 0xFF is one data byte), option
// verbs and subnegotiations, wherever they fall in the stream and however it is split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelkon {

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
}  // namespace telnet

class TelnetReader {
  public:
    class Handler {
      public:
        virtual ~Handler() = default;
        virtual void OnData(uint8_t byte) = 0;
        virtual void OnVerb(uint8_t verb, uint8_t option) = 0;
        virtual void OnSubnegotiation(const std::vector<uint8_t>& body) = 0;
    };

    // A subnegotiation longer than this is cut: a peer cannot make us hold more.
    static constexpr size_t kSubLimit = 256;

    void Feed(const uint8_t* bytes, size_t n, Handler& handler);
    void Reset();

  private:
    enum class In { Data, Iac, Verb, Sub, SubIac };
    In in_ = In::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
};

}  // namespace trelkon
