/*
 * Fills a terminal with a repeatable batch of sample trades. The random stream is seeded with the
 * seed XORed with the terminal address, so one seed gives different cards on different terminals.
 * Trades are seven minutes apart, and every fifth trade also stores two goods entries through
 * Terminal::AddTrade.
 */
#include "sim/sample_trades.h"

#include <random>
#include <vector>

namespace vktm::sim {

void AddSampleTrades(Terminal& terminal, int count, CivilTime first, uint32_t seed) {
    std::mt19937 rng(seed ^ terminal.State().address);
    std::uniform_int_distribution<int> cents(100, 2500);
    int64_t when = CivilToSeconds(first);
    int32_t balance = 50000;
    // Serials continue from the current record count, and goods records are part of that count.
    uint16_t serial = static_cast<uint16_t>(terminal.State().records.size() + 1);
    for (int i = 0; i < count; ++i, when += 7 * 60) {
        TradeFields f;
        f.type = 0x01;
        f.cardNumber = 100000 + static_cast<uint32_t>(rng() % 900);
        f.cardSerial = static_cast<uint32_t>(i + 1);
        f.amountCents = cents(rng);
        // If the balance cannot cover the amount, it goes back to 50000 instead of below zero; for
        // example, a balance of 1200 with an amount of 1500 becomes 50000.
        balance = balance > f.amountCents ? balance - f.amountCents : 50000;
        f.balanceCents = balance;
        f.time = SecondsToCivil(when);
        f.serial = serial++;
        std::vector<GoodsEntry> goods;
        if (i % 5 == 4) {
            goods.push_back({static_cast<uint8_t>(1 + rng() % 20), 100});
            goods.push_back({static_cast<uint8_t>(21 + rng() % 20), 250});
        }
        terminal.AddTrade(f, goods);
    }
}

}  // namespace vktm::sim
