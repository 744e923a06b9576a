#pragma once

#include <cstdint>

#include <wx/string.h>

#include "usb/USBDeviceInfo.h"

// The OS an attached instrument runs, against the OS an update would install: both programs
// ask before an update that would not bring a newer OS, in the same words. Any thread.
namespace ToolApp {

// The device record's firmware mode of an instrument that runs its update program.
constexpr std::uint16_t kUpdateProgramMode = 4;

// The instrument's OS against the image's.
enum class OsOrder
{
    Unknown,  // it runs no OS, or could not tell its version: any OS is an improvement
    Older,
    Same,
    Newer,
};

// Versions are compared first; the build only where the version shows it (an odd version), as
// the tool's version texts do.
OsOrder CompareOs(const Fenwix::USB::CUSBDeviceInfo& instrument, std::uint16_t imageVersion, std::uint16_t imageBuild);

// The instrument's OS version in the tool's form; "not running" in its update program (its flash
// may hold a partly written OS); "not available" when it could not tell.
wxString InstalledOsText(const Fenwix::USB::CUSBDeviceInfo& instrument);

// The instrument as the programs name it to the user: its product and serial number.
wxString InstrumentName(const Fenwix::USB::CUSBDeviceInfo& instrument);

// For an order of Same or Newer: that the instrument runs that OS already, or a newer one than
// imageOs (the image's version text). Empty otherwise.
wxString NotNewerText(OsOrder order, const Fenwix::USB::CUSBDeviceInfo& instrument, const wxString& imageOs);

// The question that follows NotNewerText: whether to install imageOs all the same.
wxString InstallAnywayQuestion(OsOrder order, const wxString& imageOs);

// What the instrument runs after a verified update.
wxString NowRunsText(const Fenwix::USB::CUSBDeviceInfo& instrument);

}  // namespace ToolApp
