/*
 * Checks how a result, made of a code and a system error, becomes readable text, and that the
 * exception carries both parts along with that text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Error.h"
#include "usb/USBResult.h"
#include "usb/XUSBException.h"

using namespace Fenwix::USB;

namespace {

struct TextCase {
    USBResult result;
    std::string text;
};

TEST(USBResult, Texts_InsertTheSystemTextWhereAsked)
{
    // Expected system texts come from the same platform call at run time, since their wording
    // differs between systems.
    const std::string denied = Platform::ErrorText(Platform::kErrAccessDenied);
    const std::string io = Platform::ErrorText(EIO);
    // With system error 0 the inserted text is empty, so code 8 ends in a bare colon and space.
    // Codes 20, 34 and -1 show the fallback between and outside the known codes, while 33 has its
    // own text.
    const TextCase cases[] = {
        {{0, 0}, "Success"},
        {{1, Platform::kErrAccessDenied}, "Unable to open device: " + denied},
        {{2, 0}, "Device already opened by another application"},
        {{5, 0}, "Unable to start an async bulk read: A read already sent out"},
        {{7, EIO}, "Bulk pipe read failed: " + io},
        {{8, 0}, "Bulk pipe write failed: "},
        {{11, 0}, "No matching overlapped structure"},
        {{16, EIO}, "BuildDeviceList failed: " + io},
        {{19, EIO}, "Unable to create IOCompletionPort: " + io},
        {{20, 0}, "Unknown result"},
        {{33, 0}, "Unknown error"},
        {{34, 0}, "Unknown result"},
        {{-1, 0}, "Unknown result"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(GetErrorText(c.result), c.text) << "code " << c.result.code;
}

TEST(XUSBException, CarriesItsResultAndText)
{
    // Catching the base class shows that general handlers see this exception too.
    try {
        throw XUSBException(USBResult{8, EIO});
    } catch (const std::exception& e) {
        const auto* usb = dynamic_cast<const XUSBException*>(&e);
        // The fatal form leaves the test here, before a null pointer could be dereferenced below.
        ASSERT_NE(usb, nullptr);
        EXPECT_EQ(usb->result.code, 8);
        EXPECT_EQ(usb->result.systemError, EIO);
        EXPECT_EQ(std::string(e.what()), "Bulk pipe write failed: " + Platform::ErrorText(EIO));
    }
}

}  // namespace
