// The USB manager on the Windows backend with no instrument and no maker's driver present (as
// under wine): it starts its hidden window and threads, its scans find nothing and report
// nothing, and it stops cleanly; a device-change broadcast, as the system sends it to the
// window, only schedules another scan.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "EventLoop.h"
#include "Recorders.h"
#include "usb/USBMan.h"

using Fenwix::USB::CUSBMan;
using TestSupport::RunUntil;

TEST(Win32Manager, WithoutAnInstrumentScansFindNothingAndItStopsCleanly) {
  UsbTest::CFactoryRecorder factory;
  auto manager = std::make_unique<CUSBMan>(&factory, 20);
  HWND window = FindWindowA("USBEventWindow", "NULL");
  ASSERT_NE(window, nullptr);
  manager->ScheduleScan();
  // The first scan runs 250 ms later; a broadcast in between starts the countdown again.
  EXPECT_FALSE(RunUntil([] { return false; }, 100));
  SendMessageA(window, Platform::WM_DEVICECHANGE, 7 /* DBT_DEVNODES_CHANGED */, 0);
  EXPECT_FALSE(RunUntil([] { return false; }, 600));
  EXPECT_TRUE(factory.Lines().empty());
  EXPECT_EQ(manager->GetDeviceCount(), 0);
  for (int slot = 0; slot < manager->GetSlotCount(); ++slot) EXPECT_FALSE(manager->IsSlotUsed(slot));
  manager.reset();
  EXPECT_EQ(FindWindowA("USBEventWindow", "NULL"), nullptr);
  EXPECT_EQ(CUSBMan::Get(), nullptr);
}
