#pragma once

namespace ToolApp {

// Where a user sees the USB devices the system knows, in the hints' words (the table in
// Hints.cpp): "lsusb" on Linux (UsbListing_linux.cpp), the Device Manager on Windows
// (UsbListing_win32.cpp).
const char* UsbListingTool();

}  // namespace ToolApp
