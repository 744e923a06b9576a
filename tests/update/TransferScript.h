#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ScriptedPort.h"

// The instrument's side of one image transfer as exchange rows, for the transfer client's and
// the engine's tests.
namespace TestSupport {

enum class Display
{
    None,         // the instrument offers no display (UI protocol)
    WithText,     // a display whose items include a text item
    WithoutText,  // a display with one progress item only
};

// The display items the instrument describes for each variant, and the progress flag the
// host then sends (the second value of item 0 above 1).
std::vector<std::vector<std::uint32_t>> DisplayItems(Display display);
std::uint32_t ProgressFlag(Display display);

struct TransferPlan
{
    TransferPlan(const std::vector<std::uint8_t>* image, std::uint32_t chunkSize, std::uint32_t address,
                 std::uint32_t blockSize, std::uint32_t blocks, Display display = Display::None,
                 std::vector<std::uint32_t> eraseShown = {}, std::vector<std::uint32_t> dataShown = {})
        : image(image), chunkSize(chunkSize), address(address), blockSize(blockSize), blocks(blocks),
          display(display), eraseShown(std::move(eraseShown)), dataShown(std::move(dataShown))
    {
    }

    const std::vector<std::uint8_t>* image;
    std::uint32_t chunkSize;
    std::uint32_t address;
    std::uint32_t blockSize;
    std::uint32_t blocks;                       // erase requests expected
    Display display;
    // The display's value before each erase request, and before each data request and then
    // the end; the rows hold only those that differ from the value before.
    std::vector<std::uint32_t> eraseShown;
    std::vector<std::uint32_t> dataShown;
};

// Every frame the host sends, in order, each with the instrument's positive answer.
std::vector<ExchangeRow> TransferRows(const TransferPlan& plan);

}  // namespace TestSupport
