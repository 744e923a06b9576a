/*
 * Checks the USB event classes and the handler chain that carries them, with no device and no
 * running event loop. The event tests fill an event, clone it and compare the two, above all on
 * who owns the received bytes. The chain tests post a CEvent into a CEventHandlerEx and read what
 * the receiving handlers noted. Posting just queues a clone, so a test drains the queue with
 * ProcessPendingEvents on the handler that heads the chain before it looks at the results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "usb/EventHandlerEx.h"
#include "usb/USBEventTypes.h"

using namespace Fenwix;
using namespace Fenwix::USB;

namespace {

// Records the slots of the device-added events it processes; skips them when asked, so that
// they travel on along the chain.
class CRecorder : public wxEvtHandler
{
public:
    explicit CRecorder(bool skip = false) : m_skip(skip)
    {
        Bind(EVT_USB_DEVICE_ADDED, &CRecorder::OnAdded, this);
    }
    std::vector<int> slots;
    // Filled in step with slots: the same index in both belongs to the same event.
    std::vector<int> ids;

private:
    void OnAdded(CEvent& event)
    {
        slots.push_back(event.slot);
        ids.push_back(event.GetId());
        // Skip(true) marks the event as not handled, so wxWidgets offers it to the next handler;
        // Skip(false) ends it here. Recording comes first, so a skipping recorder still notes what
        // it passes on.
        event.Skip(m_skip);
    }
    bool m_skip;
};

TEST(IOEvent, WithoutDataOrLength_OwnsNoCopyButKeepsCount)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    CIOEvent noData(EVT_USB_WRITE_DONE);
    // The length is kept even when no bytes stand behind it, here 64 with a null pointer. A reader
    // must therefore test GetData() before it uses length as the size of a buffer.
    noData.SetData(nullptr, 64);
    EXPECT_EQ(noData.GetData(), nullptr);
    EXPECT_EQ(noData.length, 64);

    CIOEvent noLength(EVT_USB_BULK_DATA);
    noLength.SetData(bytes, 0);
    EXPECT_EQ(noLength.GetData(), nullptr);
    EXPECT_EQ(noLength.length, 0);
}

TEST(IOEvent, Clone_CarriesEveryField_AndSharesTheBytesWhichOutliveTheEvent)
{
    uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    auto event = std::make_unique<CIOEvent>(EVT_USB_BULK_DATA, 4);
    event->SetData(bytes, 3);
    event->result = USBResult{7, 5};
    event->context = 9;
    event->writeId = 12;
    bytes[0] = 0;  // the event took a copy when it was built
    std::unique_ptr<wxEvent> clone(event->Clone());
    auto* io = dynamic_cast<CIOEvent*>(clone.get());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->GetData(), event->GetData()) << "the clone shares the bytes instead of copying them";
    // With the original gone, the clone is the sole holder of the bytes, so the reads below fail
    // if it had just borrowed them.
    event.reset();

    ASSERT_NE(io->GetData(), nullptr);
    // 0xAA in front shows that SetData copied the array, whose first element is 0 by now.
    EXPECT_EQ(std::vector<uint8_t>(io->GetData(), io->GetData() + io->length),
              (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(io->slot, 4);
    EXPECT_EQ(io->result.code, 7);
    EXPECT_EQ(io->result.systemError, 5);
    EXPECT_EQ(io->context, 9);
    EXPECT_EQ(io->writeId, 12);
    EXPECT_EQ(io->GetEventType(), EVT_USB_BULK_DATA);
}

TEST(IOEvent, NewDataForTheEvent_LeavesTheClonesBytesAlone)
{
    const uint8_t first[2] = {1, 2};
    const uint8_t second[3] = {7, 8, 9};
    CIOEvent event(EVT_USB_BULK_DATA);
    event.SetData(first, 2);
    std::unique_ptr<wxEvent> clone(event.Clone());
    // The event must take a new block here. Overwriting the shared one would make the clone, whose
    // length is still 2, read 7 and 8.
    event.SetData(second, 3);
    auto& io = dynamic_cast<CIOEvent&>(*clone);
    EXPECT_EQ(std::vector<uint8_t>(io.GetData(), io.GetData() + io.length), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(std::vector<uint8_t>(event.GetData(), event.GetData() + event.length),
              (std::vector<uint8_t>{7, 8, 9}));
}

// Clones made and dropped on several threads at once, as the transport threads and the GUI
// thread do: every holder sees the bytes, and the last one frees them (ASan, TSan).
TEST(IOEvent, ClonesOnSeveralThreads_ShareTheBytesSafely)
{
    const std::vector<uint8_t> bytes(64, 0x5A);
    auto event = std::make_unique<CIOEvent>(EVT_USB_BULK_DATA);
    event->SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::vector<std::thread> threads;
    std::atomic<int> intact{0};
    // The lambdas hold references to locals of this test, so the threads must be joined before the
    // event, the bytes or the counter go away.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&event, &bytes, &intact] {
            for (int i = 0; i < 1000; ++i) {
                std::unique_ptr<wxEvent> clone(event->Clone());
                const auto& io = static_cast<const CIOEvent&>(*clone);
                // The comparison yields 1 for an intact clone and 0 otherwise; four threads with
                // 1000 rounds each must add up to 4000.
                intact += std::memcmp(io.GetData(), bytes.data(), bytes.size()) == 0;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(intact, 4000);
}

TEST(ResultEvent, FreshEvent_HoldsUnknownResult)
{
    // Without an explicit result the event starts at code 34 and not at 0, the code of a
    // successful write, so a result nobody filled in does not read as success. Slot 255 likewise
    // stands for no slot.
    CResultEvent event(EVT_USB_STREAM_ERROR);
    EXPECT_EQ(event.result.code, 34);
    EXPECT_EQ(event.result.systemError, 0);
    EXPECT_EQ(GetErrorText(event.result), "Unknown result");
    EXPECT_EQ(event.text, "");
    EXPECT_EQ(event.slot, 255);
}

TEST(Event, Clone_KeepsSlotSourceAndText)
{
    CEvent event(EVT_USB_FACTORY_ERROR, 255, nullptr, "BuildDeviceList failed: x");
    std::unique_ptr<wxEvent> clone(event.Clone());
    auto* copy = dynamic_cast<CEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text, "BuildDeviceList failed: x");
    // Different addresses show that the clone's text has storage of its own, independent of what
    // later happens to the original.
    EXPECT_NE(copy->text.data(), event.text.data());
    EXPECT_EQ(copy->slot, 255);
}

TEST(EventHandlerEx, PostWithoutTarget_QueuesOnItselfWithItsId)
{
    class CSelf : public CEventHandlerEx
    {
    public:
        CSelf() : CEventHandlerEx(42) { Bind(EVT_USB_DEVICE_ADDED, [this](CEvent& e) { ids.push_back(e.GetId()); }); }
        std::vector<int> ids;
    } self;
    // The event is built without an id; the 42 expected below is the handler's own, put on by
    // PostEvent.
    CEvent event(EVT_USB_DEVICE_ADDED, 3);
    self.PostEvent(event);
    EXPECT_TRUE(self.ids.empty()) << "an event is never processed inside the call that posts it";
    self.ProcessPendingEvents();
    EXPECT_EQ(self.ids, std::vector<int>{42});
}

TEST(EventHandlerEx, PushedHandlers_SeeEventsBeforeTheTarget)
{
    CRecorder window;           // end of the chain
    CRecorder first(true);      // pushed first, skips
    CRecorder second(true);     // pushed last, skips
    // Declared last and so destroyed first, before the recorders it points to.
    CEventHandlerEx factory(-1);
    factory.SetTarget(&window);
    factory.PushHandler(&first);
    factory.PushHandler(&second);
    // Each push goes to the front, so the chain is now second -> first -> window, and the target
    // is its head.
    EXPECT_EQ(factory.GetTarget(), &second);
    EXPECT_EQ(second.GetNextHandler(), &first);
    EXPECT_EQ(first.GetNextHandler(), &window);

    CEvent event(EVT_USB_DEVICE_ADDED, 6);
    factory.PostEvent(event);
    // The event waits in the queue of the head. Draining that one queue is enough, since both
    // skips hand the event on within the same processing.
    second.ProcessPendingEvents();
    EXPECT_EQ(second.slots, std::vector<int>{6});
    EXPECT_EQ(first.slots, std::vector<int>{6});
    EXPECT_EQ(window.slots, std::vector<int>{6});
    EXPECT_EQ(window.ids, std::vector<int>{-1});

    factory.RemoveHandler(&first);
    factory.RemoveHandler(&second);
}

TEST(EventHandlerEx, RemoveHandler_RelinksHeadMiddleAndRefusesStrangers)
{
    CRecorder window, a, b, c, stranger;
    CEventHandlerEx factory(-1);
    factory.SetTarget(&window);
    factory.PushHandler(&a);
    factory.PushHandler(&b);
    factory.PushHandler(&c);  // chain: c -> b -> a -> window

    // A handler that is not in the chain is refused, and the refusal must leave the head as it
    // was.
    EXPECT_FALSE(factory.RemoveHandler(&stranger));
    EXPECT_EQ(factory.GetTarget(), &c);

    // Removing b has to join both neighbours, c forward to a and a back to c, and clear b's own
    // links so that it no longer points into the chain.
    EXPECT_TRUE(factory.RemoveHandler(&b));  // middle
    EXPECT_EQ(c.GetNextHandler(), &a);
    EXPECT_EQ(a.GetPreviousHandler(), &c);
    EXPECT_EQ(b.GetNextHandler(), nullptr);
    EXPECT_EQ(b.GetPreviousHandler(), nullptr);

    EXPECT_TRUE(factory.RemoveHandler(&c));  // head: its next becomes the target
    EXPECT_EQ(factory.GetTarget(), &a);
    // The new head must lose its link back to c, which has left the chain.
    EXPECT_EQ(a.GetPreviousHandler(), nullptr);

    EXPECT_TRUE(factory.RemoveHandler(&a));
    EXPECT_EQ(factory.GetTarget(), &window);
    // A second removal finds nothing to unlink and reports false; the target stays the window.
    EXPECT_FALSE(factory.RemoveHandler(&a));
}

}  // namespace
