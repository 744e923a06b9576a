// Device paths and the class rule table: pure functions, no device needed.
#include <gtest/gtest.h>

#include "driver/ClassRules.h"
#include "driver/DevicePath.h"
#include "driver/InstrumentDriver.h"

using namespace Driver;

TEST(DevicePath, FormatsBusPortChainAddressInterfaceAndClass) {
  DevicePath path;
  path.bus = 1;
  path.ports = {1, 4};
  path.address = 7;
  path.interfaceNumber = 0;
  path.className = "generic";
  // Bus and address are padded to three digits and the interface to two, while the ports are
  // joined with dots as they are.
  EXPECT_EQ(path.Format(), "usb:001:1.4:007:00:generic");
  DevicePath back;
  ASSERT_TRUE(DevicePath::Parse(path.Format(), &back));
  EXPECT_EQ(back, path);
}

// The port chain names where a device sits: the same after it re-enumerates at a new
// address, different for a device in another port or on another bus.
TEST(DevicePath, PortChainIsBusAndPortsWithoutAddressInterfaceOrClass) {
  // The chain drops the padding, so bus 001 becomes 1. A device with no ports yields the bus
  // number alone, and text that does not parse yields an empty string.
  const struct {
    const char* path;
    const char* chain;
  } cases[] = {
      {"usb:001:1.4:007:00:generic", "1-1.4"},
      {"usb:001:1.4:012:01:trace", "1-1.4"},
      {"usb:001:4.1:007:00:generic", "1-4.1"},
      {"usb:002:1.4:007:00:generic", "2-1.4"},
      {"usb:003::005:00:generic", "3"},
      {"usb:1:1:005:00:generic", ""},  // not a path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CInstrumentDriver::PortChainOf(c.path), c.chain) << c.path;
  }
}

TEST(DevicePath, ParsesOnlyWellFormedPaths) {
  // The number widths are fixed, so 1 is refused where 001 is accepted. 256 has the right width
  // but exceeds the address limit of 255. The whole port chain may be missing, but a gap inside
  // it, as in 1..2, is refused.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"usb:002:3:120:01:trace", true},
      {"usb:001::005:00:generic", true},  // no port chain
      {"usb:255:1.2.3.4.5.6.7:255:99:karsto", true},
      {"usb:1:1:005:00:generic", false},    // bus not 3 digits
      {"usb:001:1:5:00:generic", false},    // address not 3 digits
      {"usb:001:1:256:00:generic", false},  // address out of range
      {"usb:001:1..2:005:00:generic", false},
      {"usb:001:1:005:00:", false},
      {"usb:001:1:005:00:generic:x", false},
      {"usb:001:1:005:0x:generic", false},
      {"\\\\?\\usb#vid_f0ca", false},
      {"", false},
  };
  for (const auto& c : cases) {
    DevicePath path;
    EXPECT_EQ(DevicePath::Parse(c.text, &path), c.ok) << c.text;
    // Because only one spelling of a path is accepted, formatting the parsed result must give back
    // the exact input.
    if (c.ok) {
      EXPECT_EQ(path.Format(), c.text);
    }
  }
}

TEST(ClassRules, SortsVendorInterfacesByProductIdFirstThenSubclass) {
  const std::uint16_t vendor = InstrumentVendorId();
  // Product 2 with subclass 0 and product 1 with subclass 1 show the precedence: by subclass alone
  // they would get the generic driver and trace classes, as product 11 does.
  const struct {
    std::uint16_t vendor, product;
    std::uint8_t interfaceClass, subclass;
    const Guid* expected;
  } cases[] = {
      {vendor, 11, 0xFF, 0, &kClassGenericDriver},
      {vendor, 11, 0xFF, 1, &kClassGenericTrace},
      {vendor, 2, 0xFF, 0, &kClassSelvik},
      {vendor, 1, 0xFF, 1, &kClassKarsto},
      {vendor, 11, 0xFF, 2, nullptr},  // unknown subclass
      {vendor, 11, 0x03, 0, nullptr},  // not vendor-specific
      {static_cast<std::uint16_t>(vendor + 1), 11, 0xFF, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A null result means that no rule matches the interface, so it has to be ruled out before the
    // pointer is dereferenced.
    const Guid* got = ClassifyInterface(c.vendor, c.product, c.interfaceClass, c.subclass);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << c.product << "/" << int(c.subclass);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST(ClassRules, NamesAndIdentifiersAreDistinctAndRoundTrip) {
  const Guid* all[] = {&kClassGenericDriver, &kClassGenericTrace, &kClassSelvik, &kClassKarsto};
  for (const Guid* a : all) {
    const std::string name = ClassName(*a);
    ASSERT_FALSE(name.empty());
    ASSERT_NE(ClassByName(name), nullptr);
    EXPECT_EQ(*ClassByName(name), *a);
    // Compares every pair, including each identifier with itself: values must be equal exactly
    // when the pointers are, so two classes sharing an identifier would fail here.
    for (const Guid* b : all) EXPECT_EQ(*a == *b, a == b);
  }
  // Fixes the text form, with braces, hyphens and upper case digits.
  EXPECT_EQ(ToString(kClassGenericDriver), "{5C1A0E01-7A3D-4B8E-9F10-6D2E11C00001}");
  EXPECT_EQ(ClassByName("other"), nullptr);
}
