#include "driver/InterfaceClass.h"

#include <cstdio>
#include <cstring>

namespace Driver {

// Identifiers of our own; they only have to differ from each other.
const Guid kClassGenericDriver = {
    0x5C1A0E01, 0x7A3D, 0x4B8E, {0x9F, 0x10, 0x6D, 0x2E, 0x11, 0xC0, 0x00, 0x01}};
const Guid kClassGenericTrace = {
    0x5C1A0E01, 0x7A3D, 0x4B8E, {0x9F, 0x10, 0x6D, 0x2E, 0x11, 0xC0, 0x00, 0x02}};
const Guid kClassSelvik = {
    0x5C1A0E01, 0x7A3D, 0x4B8E, {0x9F, 0x10, 0x6D, 0x2E, 0x11, 0xC0, 0x00, 0x03}};
const Guid kClassKarsto = {
    0x5C1A0E01, 0x7A3D, 0x4B8E, {0x9F, 0x10, 0x6D, 0x2E, 0x11, 0xC0, 0x00, 0x04}};

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

std::string ToString(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

}  // namespace Driver
