// The texts of error numbers on Linux: errno texts, our own texts for the named codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/Error.h"

using namespace Platform;

TEST(ErrorText, GivesSystemTextsOwnTextsAndAFallback) {
  EXPECT_EQ(ErrorText(kErrSuccess), "Success");
  EXPECT_EQ(ErrorText(EIO), "Input/output error");
  EXPECT_EQ(ErrorText(kErrAccessDenied), "The device is in use by another program");
  EXPECT_EQ(ErrorText(kErrIoIncomplete), "Overlapped I/O operation has not completed yet");
  for (int code = kErrorBase + 1; code <= kErrLast; ++code) {
    EXPECT_EQ(ErrorText(code).find("Unknown"), std::string::npos) << code;
  }
  EXPECT_EQ(ErrorText(-5), "Unknown error -5");
  EXPECT_EQ(ErrorText(kErrLast + 1), "Unknown error " + std::to_string(kErrLast + 1));
}
