// The contract of the platform services the transport threads wait on (completion port,
// events, overlapped records), the same on every system: Linux's stand-ins and Windows' own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BlockedWaiter.h"
#include "platform/CompletionPort.h"
#include "platform/Error.h"
#include "platform/Overlapped.h"
#include "platform/SyncEvent.h"

using namespace Platform;

// The two packets differ in key, record and error, so a swapped order or a mixed-up field shows.
// The error travels inside the packet: Get itself succeeds even for the packet that carries
// kErrDeviceGone.
TEST(CompletionPort, PacketsComeOutInPostingOrderWithTheirFields) {
  CCompletionPort port;
  COverlapped a, b;
  ASSERT_EQ(port.Post({10, 3, &a, kErrSuccess}), kErrSuccess);
  ASSERT_EQ(port.Post({0, 4, &b, kErrDeviceGone}), kErrSuccess);
  CompletionPacket packet;
  ASSERT_EQ(port.Get(&packet, 0), kErrSuccess);
  EXPECT_EQ(packet.bytes, 10u);
  EXPECT_EQ(packet.key, 3u);
  EXPECT_EQ(packet.overlapped, &a);
  EXPECT_EQ(packet.error, kErrSuccess);
  ASSERT_EQ(port.Get(&packet, 0), kErrSuccess);
  EXPECT_EQ(packet.key, 4u);
  EXPECT_EQ(packet.overlapped, &b);
  EXPECT_EQ(packet.error, kErrDeviceGone);
}

TEST(CompletionPort, EmptyPortTimesOut) {
  CCompletionPort port;
  CompletionPacket packet;
  // A timeout of 0 only looks and returns, while the 20 below really waits; both report an empty
  // port in the same way.
  EXPECT_EQ(port.Get(&packet, 0), kErrTimeout);
  EXPECT_EQ(port.Get(&packet, 20), kErrTimeout);
}

TEST(CompletionPort, WaiterWakesForAPacketFromAnotherThread) {
  CCompletionPort port;
  BlockedWaiter waiter;
  // Announced before the poster starts, because Blocks spins without a time limit until an id has
  // been stored.
  waiter.IAmTheWaiter();
  std::thread poster([&] {
    EXPECT_TRUE(waiter.Blocks());
    port.Post({7, 1, nullptr, kErrSuccess});
  });
  CompletionPacket packet;
  EXPECT_EQ(port.Get(&packet, kInfinite), kErrSuccess);
  EXPECT_EQ(packet.bytes, 7u);
  poster.join();
}

// Close must end a wait that has no timeout of its own. Afterwards the port stays closed: a later
// Post gets the same error as the released waiter.
TEST(CompletionPort, CloseReleasesAnEndlessWaitAndRefusesPackets) {
  CCompletionPort port;
  std::atomic<int> result{kErrSuccess};
  BlockedWaiter blocked;
  std::thread waiter([&] {
    blocked.IAmTheWaiter();
    CompletionPacket packet;
    result = port.Get(&packet, kInfinite);
  });
  EXPECT_TRUE(blocked.Blocks());
  port.Close();
  waiter.join();
  EXPECT_EQ(result.load(), kErrAbandonedWait);
  EXPECT_EQ(port.Post({}), kErrAbandonedWait);
}

// Four posters send 500 numbered packets each, 2000 in all. The key tells the poster, so next[key]
// is the number due from it; packets of different posters may interleave freely. The last Get
// finds nothing, so no packet came twice.
TEST(CompletionPort, ManyPostersLoseNoPacket) {
  CCompletionPort port;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        port.Post({static_cast<std::uint32_t>(i), std::uintptr_t(t), nullptr, 0});
    });
  }
  std::vector<int> next(kThreads, 0);
  CompletionPacket packet;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(port.Get(&packet, 5000), kErrSuccess);
    // Each poster's packets stay in its order.
    EXPECT_EQ(packet.bytes, static_cast<std::uint32_t>(next[packet.key]++));
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(port.Get(&packet, 0), kErrTimeout);
}

// The first constructor argument selects manual reset and the second the initial state. Here the
// successful wait consumes the signal, so one Set pays for one wait.
TEST(SyncEvent, AutoResetEventReleasesOneWaitOnly) {
  CSyncEvent event(false, false);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(SyncEvent, ManualResetEventStaysSignalledUntilReset) {
  CSyncEvent event(true, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

// b is set before a, yet index 1 comes first: position in the list decides, not the time of
// setting. The signal of b survives that call and gives 2 on the next. The manual-reset stop at
// index 0 would hide the others for as long as it is set.
TEST(WaitForAny, ReturnsTheLowestSignalledIndexAndResetsOnlyThat) {
  CSyncEvent stop(true, false), a(false, false), b(false, false);
  CSyncEvent* events[] = {&stop, &a, &b};
  b.Set();
  a.Set();
  EXPECT_EQ(WaitForAny(events, 3, 0), 1);
  EXPECT_EQ(WaitForAny(events, 3, 0), 2);
  EXPECT_EQ(WaitForAny(events, 3, 0), kWaitTimeout);
  stop.Set();
  EXPECT_EQ(WaitForAny(events, 3, 0), 0);
  EXPECT_EQ(WaitForAny(events, 3, 0), 0);  // manual reset: still signalled
}

TEST(WaitForAny, WakesWhenAnotherThreadSetsTheLastOf64) {
  // The events are held through pointers, so their addresses stay the same while the vectors grow.
  std::vector<std::unique_ptr<CSyncEvent>> owned;
  std::vector<CSyncEvent*> events;
  for (std::size_t i = 0; i < kMaxWaitObjects; ++i) {
    owned.push_back(std::make_unique<CSyncEvent>(false, false));
    events.push_back(owned.back().get());
  }
  BlockedWaiter waiter;
  waiter.IAmTheWaiter();
  std::thread setter([&] {
    EXPECT_TRUE(waiter.Blocks());
    events.back()->Set();
  });
  // The list is filled to the limit, and the last of 64 events has index 63.
  EXPECT_EQ(WaitForAny(events.data(), events.size(), kInfinite), 63);
  setter.join();
}

TEST(WaitForAny, RefusesBadWaitLists) {
  CSyncEvent a(false, false);
  std::vector<CSyncEvent*> tooMany(kMaxWaitObjects + 1, &a);
  CSyncEvent* withNull[] = {&a, nullptr};
  struct Case {
    // In order: an empty list, one event more than the limit, a null entry among good ones, and no
    // array at all. Each must fail with an error code even though the timeout is 0.
    CSyncEvent* const* events;
    std::size_t count;
  } cases[] = {{tooMany.data(), 0}, {tooMany.data(), tooMany.size()}, {withNull, 2}, {nullptr, 1}};
  for (const auto& c : cases) {
    int error = kErrSuccess;
    EXPECT_EQ(WaitForAny(c.events, c.count, 0, &error), kWaitFailed);
    EXPECT_EQ(error, kErrInvalidParameter);
  }
}

TEST(Overlapped, ResultIsIncompleteWhilePendingAndWaitGetsIt) {
  COverlapped record;
  ASSERT_EQ(record.Begin(), kErrSuccess);
  EXPECT_TRUE(record.IsPending());
  std::uint32_t bytes = 99;
  EXPECT_EQ(record.GetResult(&bytes, false), kErrIoIncomplete);
  // While a transfer is pending the record can be neither started again nor reset, since its
  // result is still to be written.
  EXPECT_EQ(record.Begin(), kErrIoPending);
  EXPECT_EQ(record.Reset(), kErrIoPending);
  BlockedWaiter waiter;
  waiter.IAmTheWaiter();
  std::thread completer([&] {
    EXPECT_TRUE(waiter.Blocks());
    record.Complete(1234, kErrOperationAborted);
  });
  // An aborted transfer still reports its byte count, here 1234 together with the error. Only
  // Reset clears both, back to success and 0 bytes.
  EXPECT_EQ(record.GetResult(&bytes, true), kErrOperationAborted);
  EXPECT_EQ(bytes, 1234u);
  completer.join();
  EXPECT_EQ(record.Reset(), kErrSuccess);
  EXPECT_EQ(record.GetResult(&bytes, false), kErrSuccess);
  EXPECT_EQ(bytes, 0u);
}
