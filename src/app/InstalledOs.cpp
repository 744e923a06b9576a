/*
 * Compares the OS an instrument reports with the one in the image and words the result for the
 * user. CompareOs yields the order, which NotNewerText and InstallAnywayQuestion turn into a
 * statement and its question.
 */
#include "app/InstalledOs.h"

#include "update/Texts.h"
#include "update/UpdateEngine.h"

namespace ToolApp {

namespace {

// Both numbers must be real: kNotAvailable would otherwise be compared as if it were a version or
// a build.
bool TellsItsOs(const Fenwix::USB::CUSBDeviceInfo& instrument)
{
    return instrument.GetFirmwareMode() != kUpdateProgramMode &&
           instrument.GetOsVersion() != CUpdateEngine::kNotAvailable &&
           instrument.GetOsBuild() != CUpdateEngine::kNotAvailable;
}

}  // namespace

OsOrder CompareOs(const Fenwix::USB::CUSBDeviceInfo& instrument, std::uint16_t imageVersion, std::uint16_t imageBuild)
{
    if (!TellsItsOs(instrument))
        return OsOrder::Unknown;
    const std::uint16_t version = instrument.GetOsVersion();
    if (version != imageVersion)
        return version < imageVersion ? OsOrder::Older : OsOrder::Newer;
    // An even version names no build: the texts show the two as the same OS.
    const std::uint16_t build = instrument.GetOsBuild();
    // With image 201 build 9, an instrument at 201 build 7 is Older; with image 200 build 9, one
    // at 200 build 7 is Same.
    if (version % 2 == 0 || build == imageBuild)
        return OsOrder::Same;
    return build < imageBuild ? OsOrder::Older : OsOrder::Newer;
}

wxString InstalledOsText(const Fenwix::USB::CUSBDeviceInfo& instrument)
{
    // Asked first, because TellsItsOs is false in this mode too and would give "not available".
    if (instrument.GetFirmwareMode() == kUpdateProgramMode)
        return "not running";
    if (!TellsItsOs(instrument))
        return "not available";
    return CUpdateEngine::FormatVersion(instrument.GetOsVersion(), instrument.GetOsBuild());
}

wxString InstrumentName(const Fenwix::USB::CUSBDeviceInfo& instrument)
{
    const wxString product = Texts::FromPort(instrument.GetProduct());
    // Without a serial number, the product stands alone, with no trailing space.
    if (instrument.GetSerialNumber().empty())
        return product;
    return wxString::Format("%s %s", product, Texts::FromPort(instrument.GetSerialNumber()));
}

wxString NotNewerText(OsOrder order, const Fenwix::USB::CUSBDeviceInfo& instrument, const wxString& imageOs)
{
    switch (order) {
    case OsOrder::Same:
        return wxString::Format("%s runs OS %s already.", InstrumentName(instrument), imageOs);
    case OsOrder::Newer:
        return wxString::Format("%s runs OS %s, which is newer than OS %s of this tool.", InstrumentName(instrument),
                                InstalledOsText(instrument), imageOs);
    case OsOrder::Unknown:
    case OsOrder::Older:
        break;
    }
    // Empty for Older and Unknown: there is no newer or equal OS to report.
    return wxString();
}

wxString InstallAnywayQuestion(OsOrder order, const wxString& imageOs)
{
    // Every order but Newer gets the reinstall question, so it suits only Same.
    if (order == OsOrder::Newer)
        return wxString::Format("Install the older OS %s instead?", imageOs);
    return "Install it again?";
}

wxString NowRunsText(const Fenwix::USB::CUSBDeviceInfo& instrument)
{
    return wxString::Format("%s now runs OS %s.", InstrumentName(instrument), InstalledOsText(instrument));
}

}  // namespace ToolApp
