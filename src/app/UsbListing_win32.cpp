/*
 * Names the Windows tool that lists USB devices.
 */
#include "app/UsbListing.h"

namespace ToolApp {

const char* UsbListingTool()
{
    return "Windows' Device Manager";
}

}  // namespace ToolApp
