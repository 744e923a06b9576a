#pragma once
// The tool's stack as its window builds it, for end-to-end tests: factory, USB port (product
// id 11, port kind 0, waiting for a device) and update engine, with a recorder in place of
// the window's IProgress and a stand-in for the window as the events' final target.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/event.h>

#include "ProgressRecorder.h"
#include "host/PortUSB.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"

namespace E2E {

// The window as an event target: the port's and the factory's events end here.
class CWindowStandIn : public wxEvtHandler
{
public:
    CWindowStandIn();
    std::vector<std::string> portEvents;     // "connected Vell Karsto HX", "disconnected", "error <text>"
    std::vector<std::string> factoryErrors;  // texts of EVT_USB_FACTORY_ERROR
};

// Members in the order the window creates them; destroyed in reverse: engine, port, factory.
class CToolStack
{
public:
    explicit CToolStack(const std::vector<std::uint8_t>& image);

    CWindowStandIn window;
    TestSupport::CProgressRecorder progress;
    Fenwix::USB::CFactory factory;
    Fenwix::Port::CPortUSB port;
    CUpdateEngine engine;
    const std::vector<std::uint8_t>& image;

    // The last text of the status line (messages and status share it).
    std::string StatusLine() const;
    bool Update() { return engine.ProcessFile(image.data(), static_cast<std::uint32_t>(image.size())); }
};

// An image of the given version and build with about payload bytes of content.
std::vector<std::uint8_t> MakeImage(std::uint16_t version, std::uint16_t build, std::uint32_t payload);

}  // namespace E2E
