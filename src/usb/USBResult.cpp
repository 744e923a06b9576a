/*
 * Turns a result into one line of text. The code picks a fixed sentence, and the system's own
 * words for systemError are put in only where that sentence has a "%s". Codes without a sentence
 * of their own, kUSBUnknownResult (34) among them, fall to the default, so there is text for
 * whatever number arrives.
 */
#include "usb/USBResult.h"

#include "platform/Error.h"

namespace Fenwix::USB {

namespace {

// The code's text; a "%s" stands where the system's text of the error number goes.
const char* CodeText(int code)
{
    switch (code) {
    case 0: return "Success";
    case 1: return "Unable to open device: %s";
    case 2: return "Device already opened by another application";
    case 3: return "Bulk pipe read cancelled";
    case 4: return "Bulk pipe write cancelled";
    case 5: return "Unable to start an async bulk read: A read already sent out";
    case 6: return "Interrupt pipe read cancelled";
    case 7: return "Bulk pipe read failed: %s";
    case 8: return "Bulk pipe write failed: %s";
    case 9: return "Interrupt pipe read failed: %s";
    case 10: return "Unknown internal error";
    case 11: return "No matching overlapped structure";
    case 12: return "Undefined product type";
    case 13: return "Device not supported";
    case 14: return "PostMessage failed: %s";
    case 15: return "WaitForMultiple failed: %s";
    case 16: return "BuildDeviceList failed: %s";
    case 17: return "RegisterEvent failed: %s";
    case 18: return "UnregisterEvent failed: %s";
    case 19: return "Unable to create IOCompletionPort: %s";
    case 33: return "Unknown error";
    default: return "Unknown result";
    }
}

}  // namespace

std::string GetErrorText(const USBResult& result)
{
    std::string text = CodeText(result.code);
    const std::string::size_type insert = text.find("%s");
    // Without a "%s" systemError is dropped: code 2 reads the same whatever the number. With one,
    // a systemError of 0 leaves nothing after the colon, as in "Unable to open device: ".
    if (insert != std::string::npos)
        text.replace(insert, 2, result.systemError ? Platform::ErrorText(result.systemError) : std::string());
    return text;
}

}  // namespace Fenwix::USB
