/*
 * Checks the values a new device record starts with, and which records a filter accepts. The tests
 * build a record, set only the fields that matter, and ask Matches() about filters that list
 * product ids, a port kind, a serial number and a port chain. The product and kind rules run as a
 * parameterised table; list copying and the two text criteria have tests of their own.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "usb/USBDeviceInfo.h"

using Fenwix::USB::CUSBDeviceInfo;
using Fenwix::USB::USBDeviceFilter;

namespace {

constexpr std::int32_t kAny = USBDeviceFilter::kAny;

// Serial number and port chain stay as constructed, so a test that depends on them has to set them
// itself. The slot is fixed at 3 because no filter expectation here looks at it.
CUSBDeviceInfo Device(std::int32_t productId, std::int32_t portKind)
{
    CUSBDeviceInfo info(3);
    info.SetProductId(productId);
    info.SetPortKind(portKind);
    return info;
}

}  // namespace

// Unknown ids are -1 and not 0, because 0 is a real port kind: the filter cases below accept kind
// 0 and must reject a record nobody has identified.
TEST(USBDeviceInfo, FreshRecord_HoldsUnknownIdsAndTheGivenSlot)
{
    const CUSBDeviceInfo info(7);
    EXPECT_EQ(info.GetProductId(), -1);
    EXPECT_EQ(info.GetPortKind(), -1);
    EXPECT_EQ(info.GetSlotIndex(), 7);
    EXPECT_EQ(info.GetDeviceParameter(), 0u);
    EXPECT_EQ(info.GetOsVersion(), 0);
    EXPECT_FALSE(info.IsInUse());
    EXPECT_TRUE(info.GetProduct().empty());
}

TEST(USBDeviceInfo, EmptyRecord_IsAllZeroAndTheSameForTheWholeRun)
{
    const CUSBDeviceInfo& empty = CUSBDeviceInfo::Empty();
    // Comparing addresses, not contents, shows that both calls refer to one shared object, so a
    // caller may compare by identity.
    EXPECT_EQ(&empty, &CUSBDeviceInfo::Empty());
    EXPECT_EQ(empty.GetProductId(), 0);
    EXPECT_EQ(empty.GetPortKind(), 0);
    EXPECT_EQ(empty.GetSlotIndex(), 0);
    EXPECT_EQ(empty.GetDeviceParameter(), 0u);
    EXPECT_FALSE(empty.GetUsesEvent());
    EXPECT_TRUE(empty.GetProduct().empty());
}

struct FilterCase
{
    const char* what;
    std::int32_t productId;   // of the device
    std::int32_t portKind;    // of the device
    std::int32_t filterProduct;
    std::int32_t filterKind;
    bool matches;
};

// Names in messages and test lists (CTest names these cases by it), rather than the bytes of
// the object.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.what;
}

class FilterMatch : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterMatch, DecidesByProductIdAndPortKind)
{
    const FilterCase& c = GetParam();
    EXPECT_EQ(Device(c.productId, c.portKind).Matches(USBDeviceFilter(c.filterProduct, c.filterKind)),
              c.matches)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterMatch,
    testing::Values(
        FilterCase{"window filter takes the main interface", 11, 0, 11, 0, true},
        FilterCase{"window filter rejects another product", 12, 0, 11, 0, false},
        FilterCase{"window filter rejects the trace interface", 11, 1, 11, 0, false},
        FilterCase{"any product, main interface", 12, 0, kAny, 0, true},
        FilterCase{"any product, trace interface rejected", 12, 1, kAny, 0, false},
        FilterCase{"unidentified record matches only any/any", -1, -1, kAny, kAny, true},
        FilterCase{"unidentified record rejected by any product, kind 0", -1, -1, kAny, 0, false},
        FilterCase{"unidentified record rejected by product -1 kind any", -1, -1, 11, kAny, false}));

TEST(USBDeviceFilter, AnyEntryOfTheListAccepts_AndCopiesKeepTheList)
{
    USBDeviceFilter filter(11, 0);
    filter.productIds.push_back(12);
    const USBDeviceFilter copy = filter;
    // Emptying the source after the copy proves the copy has its own list. With a shared list,
    // products 11 and 12 would no longer be found in it.
    filter.productIds.clear();
    EXPECT_TRUE(Device(12, 0).Matches(copy));
    EXPECT_TRUE(Device(11, 0).Matches(copy));
    EXPECT_FALSE(Device(13, 0).Matches(copy));
}

TEST(USBDeviceFilter, SerialNumberAndPortChain_TakeOnlyThatInstrument_AndEmptyTakesAny)
{
    CUSBDeviceInfo info = Device(11, 0);
    info.SetSerialNumber("SIM-0001");
    info.SetPortChain("1-1.4");
    // An empty criterion accepts everything, and filled ones must all hold. Comparison is on the
    // whole text: "SIM-000" and "1-1" are mere prefixes of the record's values and "1-1.4.2"
    // extends one, yet all three are rejected.
    const struct {
        const char* serial;
        const char* port;
        bool takes;
    } cases[] = {
        {"", "", true},
        {"SIM-0001", "", true},
        {"", "1-1.4", true},
        {"SIM-0001", "1-1.4", true},
        {"SIM-0002", "", false},
        {"SIM-000", "", false},
        {"", "1-1", false},
        {"", "1-1.4.2", false},
        {"SIM-0001", "2-1.4", false},
        {"SIM-0002", "1-1.4", false},
    };
    for (const auto& c : cases) {
        // A new filter for each row keeps one row's criteria from leaking into the next.
        USBDeviceFilter filter(11, 0);
        filter.serialNumber = c.serial;
        filter.portChain = c.port;
        EXPECT_EQ(info.Matches(filter), c.takes) << c.serial << " at " << c.port;
    }
}
