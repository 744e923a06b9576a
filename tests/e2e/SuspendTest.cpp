// Suspend and resume end to end: logind's PrepareForSleep signal, served by python3-dbusmock's
// logind template on a private bus (tests/gui/with-private-logind.sh), reaches the USB manager through the
// message window; no data are delivered while suspended and reading restarts on resume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <gio/gio.h>

#include "EventLoop.h"
#include "TestApp.h"
#include "ToolStack.h"
#include "core/ProtocolBase.h"
#include "sim/SimulatedInstrument.h"
#include "usb/USBMan.h"

using TestSupport::RunUntil;

namespace {

// Stands in the Ctrl slot for the engine while the test probes the link by hand.
class CProbe : public Quorl::Port::CProtocolBase
{
public:
    explicit CProbe(Quorl::Port::CPortBase* port) : CProtocolBase(port, 0) {}
    void Receive(Quorl::CMsgBuffer&, const Quorl::Port::CMsgHeader&) override { ++frames; }
    std::uint32_t GetProtocolId() const override { return 7; }
    void SendVersionQuery()
    {
        Quorl::CMsgBuffer buffer(storage, sizeof storage * 8);
        BeginWrite(buffer, 0, nullptr);
        EndWrite(buffer);
        Send(buffer);
    }
    int frames = 0;
    std::uint8_t storage[64] = {};
};

// Asks the mock's logind to emit PrepareForSleep(start).
bool EmitPrepareForSleep(bool start)
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(start));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    const bool ok = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ok;
}

int CountVersionQueries(const Sim::CSimulatedInstrument& sim)
{
    int count = 0;
    for (const std::string& line : sim.Events())
        count += line.rfind("event=request protocol=7 message=0", 0) == 0;
    return count;
}

TEST(SuspendResume, NothingArrivesWhileSuspendedAndReadingRestartsOnResume)
{
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the private bus of with-private-logind.sh";
    const std::vector<std::uint8_t> image = E2E::MakeImage(205, 1234, 32 * 1024);
    Sim::SimOptions options;
    options.rebootTime = std::chrono::milliseconds(100);
    auto sim = std::make_unique<Sim::CSimulatedInstrument>(options);
    auto tool = std::make_unique<E2E::CToolStack>(image);
    Fenwix::USB::CUSBMan& manager = *tool->factory.GetManager();
    ASSERT_TRUE(RunUntil([&] { return tool->engine.GetState() == CUpdateEngine::EngineState::Idle &&
                                      tool->progress.Last("enable") == "1"; }));
    ASSERT_TRUE(RunUntil([&] { return manager.ReceivesPowerNotifications(); }));

    CProbe probe(&tool->port);
    tool->port.Register(&probe);
    ASSERT_TRUE(EmitPrepareForSleep(true));
    ASSERT_TRUE(RunUntil([&] { return manager.IsSuspended(0); }));
    const int before = CountVersionQueries(*sim);
    probe.SendVersionQuery();
    ASSERT_TRUE(RunUntil([&] { return CountVersionQueries(*sim) == before + 1; }));
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(probe.frames, 0) << "an answer arrived while suspended";

    ASSERT_TRUE(EmitPrepareForSleep(false));
    ASSERT_TRUE(RunUntil([&] { return !manager.IsSuspended(0); }));
    probe.SendVersionQuery();
    EXPECT_TRUE(RunUntil([&] { return probe.frames == 1; }));
    tool->port.Unregister(&probe);

    // The engine takes its slot back and a whole update runs over the resumed link.
    tool->progress.Clear();
    tool->port.Register(&tool->engine);  // connects at once: the engine reads the versions again
    ASSERT_TRUE(RunUntil([&] { return tool->progress.Last("enable") == "1"; }));
    ASSERT_TRUE(tool->Update());
    EXPECT_TRUE(RunUntil([&] { return tool->StatusLine() == "Update completed successfully."; }, 20000))
        << tool->StatusLine();
    tool.reset();
    sim.reset();
    TestSupport::RunPending();
}

}  // namespace
