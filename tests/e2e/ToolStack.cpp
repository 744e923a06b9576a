#include "ToolStack.h"

#include "host/PortUSBEvent.h"
#include "osimage/OsImageBuilder.h"
#include "usb/USBEventTypes.h"

namespace E2E {

CWindowStandIn::CWindowStandIn()
{
    using namespace Fenwix::Port;
    Bind(EVT_PORT_CONNECTED, [this](CPortUSBEvent& e) { portEvents.push_back("connected " + e.text); });
    Bind(EVT_PORT_DISCONNECTED, [this](CPortUSBEvent&) { portEvents.push_back("disconnected"); });
    Bind(EVT_PORT_ERROR, [this](CPortUSBEvent& e) { portEvents.push_back("error " + e.text); });
    Bind(Fenwix::USB::EVT_USB_FACTORY_ERROR, [this](Fenwix::USB::CEvent& e) { factoryErrors.push_back(e.text); });
}

// The image member is a reference to carried, not a copy, so the caller's vector must outlive the
// stack: Update() reads it again.
CToolStack::CToolStack(const std::vector<std::uint8_t>& carried)
    : factory(&window, -1),
      port(&factory, Fenwix::USB::USBDeviceFilter(11, 0), &window, false),
      engine(&progress, &port),
      image(carried)
{
    engine.LoadResourceImage(image.data(), static_cast<std::uint32_t>(image.size()));
}

std::string CToolStack::StatusLine() const
{
    // Newest call first, so the first match wins; calls with other prefixes are skipped.
    for (auto it = progress.Calls().rbegin(); it != progress.Calls().rend(); ++it) {
        // The 8 characters cut off include the space: "message Restarting..." gives
        // "Restarting...".
        if (it->rfind("message ", 0) == 0)
            return it->substr(8);
        if (it->rfind("status ", 0) == 0)
            return it->substr(7);
    }
    // Neither a message nor a status has been recorded yet, or since the last Clear().
    return "";
}

std::vector<std::uint8_t> MakeImage(std::uint16_t version, std::uint16_t build, std::uint32_t payload)
{
    return OsImage::COsImageBuilder::Build(version, build, payload, 7);
}

}  // namespace E2E
