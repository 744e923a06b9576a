/*
 * Names the command that lists USB devices on Linux.
 */
#include "app/UsbListing.h"

namespace ToolApp {

const char* UsbListingTool()
{
    return "lsusb";
}

}  // namespace ToolApp
