/*
 * Defines the four class identifiers from build settings, compares identifiers by value and
 * formats them as text for display or lookup.
 */
#include "driver/InterfaceClass.h"

#include <cstdio>
#include <cstring>

#include "InterfaceClassIds.h"

namespace Driver {

// Build settings (INSTRUMENT_CLASS_GUID_*, src/driver/CMakeLists.txt).
const Guid kClassGenericDriver = INSTRUMENT_CLASS_GUID_GENERIC_INIT;
const Guid kClassGenericTrace = INSTRUMENT_CLASS_GUID_TRACE_INIT;
const Guid kClassSelvik = INSTRUMENT_CLASS_GUID_SELVIK_INIT;
const Guid kClassKarsto = INSTRUMENT_CLASS_GUID_KARSTO_INIT;

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

std::string ToString(const Guid& g) {
  // 32 hex digits, four hyphens and two braces make 38 characters, so 40 leaves room for the
  // terminating null.
  char text[40];
  // Zero padding keeps the length fixed: a data1 of 0x1A prints as 0000001A.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

}  // namespace Driver
