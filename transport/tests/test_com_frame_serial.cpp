// The link object in serial mode over the recording device: what a driver that falls short,
// a stuck adapter or extreme time-out properties make of its results. No real waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "com_frame.h"
#include "component_fixture.h"
#include "fake_serial_device.h"
#include "frame_fixture.h"

namespace trelkon {
namespace {

using namespace std::chrono_literals;
using testing::FakeSerialDevice;

class FakeLink final : public ComFrameImpl {
  public:
    explicit FakeLink(std::shared_ptr<SerialDevice> device) : ComFrameImpl(std::move(device)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IComFrame::iid) {
            *ppv = static_cast<IComFrame*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }  // lives on the stack
};

class SerialLinkFake : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        frame.InitFrame(150);
        frame.put_unFunction(0x01);
    }
    SerialDevice::Clock::duration Since(SerialDevice::Clock::time_point start) const {
        return device->now - start;
    }

    std::shared_ptr<FakeSerialDevice> device = std::make_shared<FakeSerialDevice>();
    FakeLink link{device};
    TestFrame frame;
};

TEST_F(SerialLinkFake, DriverWithoutMarkSpaceParityIsRefused) {
    device->driver_alters = [](termios& t) { t.c_cflag &= ~tcflag_t{CMSPAR}; };
    EXPECT_EQ(link.OpenComm(), HRESULT(0x8004025C));
    EXPECT_EQ(ThreadError::Take().description, "设置串口参数失败。");
    // Open with a driver that loses the setting later: each parity change is a soft failure.
    device->driver_alters = nullptr;
    ASSERT_EQ(link.OpenComm(), S_OK);
    device->driver_alters = [](termios& t) { t.c_cflag &= ~tcflag_t{CMSPAR}; };
    device->wire.clear();
    EXPECT_EQ(link.SendFrame(&frame), S_FALSE);
    EXPECT_EQ(ThreadError::Take().description, "");
    EXPECT_TRUE(device->wire.empty());  // nothing went out with the wrong ninth bit
}

TEST_F(SerialLinkFake, StuckOutputIsAWriteFailureWithinTheWriteTimeOut) {
    ASSERT_EQ(link.OpenComm(), S_OK);
    ASSERT_EQ(link.SendAddr(1), S_OK);
    device->output_queued = 5;  // the adapter's flow-control lines hold the queue
    auto start = device->now;
    EXPECT_EQ(link.SendFrame(&frame), HRESULT(0x8004025A));
    EXPECT_EQ(ThreadError::Take().description, "发送帧错误，无效串口或串口未打开。");
    EXPECT_LE(Since(start), 1s);
    start = device->now;
    EXPECT_EQ(link.SendAddr(1), S_FALSE);
    EXPECT_LE(Since(start), 1s);
    device->output_queued = 0;
    device->wire.clear();
    ASSERT_EQ(link.SendFrame(&frame), S_OK);  // tried again: the frame goes with space
    EXPECT_EQ(device->wire.front(), (testing::WireByte{0x01, "space"}));
}

// Negative values reach the time-outs as their 32-bit patterns: interval and multiplier at
// their maximum with a constant below it return as soon as anything arrives.
TEST_F(SerialLinkFake, NegativeTimeOutPropertiesReturnAtOnce) {
    link.put_lReadIntervalTimeout(-1);
    link.put_lReadTotalTimeoutMultiplier(-1);
    link.put_lReadTotalTimeoutConstant(200);
    ASSERT_EQ(link.OpenComm(), S_OK);
    VARIANT_BOOL ok = VARIANT_TRUE;
    auto start = device->now;
    EXPECT_EQ(link.ReceiveFrame(&frame, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(Since(start), 200ms);
    device->incoming.push_back({0x01, 0x00, 0xEA});
    start = device->now;
    EXPECT_EQ(link.ReceiveFrame(&frame, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Since(start), SerialDevice::Clock::duration::zero());
}

}  // namespace
}  // namespace trelkon
