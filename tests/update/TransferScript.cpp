/*
 * Builds the list of frames that one image transfer should produce, each paired with the
 * instrument's answer, for a scripted port to play back. TransferRows walks the plan in protocol
 * order: display set-up, memory query, erases, data chunks, checksum and display end. The display
 * variant decides which of the optional rows appear, and DisplayItems and ProgressFlag give the
 * matching contents.
 */
#include "TransferScript.h"

#include <algorithm>
#include <stdexcept>

#include "core/Checksum.h"

namespace TestSupport {

std::vector<std::vector<std::uint32_t>> DisplayItems(Display display)
{
    switch (display)
    {
    case Display::WithText:
        return {{1, 2, 0}, {0, 0, 0}};
    case Display::WithoutText:
        return {{1, 0, 0}};
    case Display::None:
        break;
    }
    return {};
}

std::uint32_t ProgressFlag(Display display)
{
    return display == Display::WithText ? 1 : 0;
}

std::vector<ExchangeRow> TransferRows(const TransferPlan& plan)
{
    const std::vector<std::uint8_t>& image = *plan.image;
    const bool shown = plan.display != Display::None;
    const bool text = plan.display == Display::WithText;
    const std::uint32_t flag = ProgressFlag(plan.display);
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());
    // Rounds up so that a short rest gets a chunk of its own: 10 bytes in chunks of 4 give (10 +
    // 3) / 4 = 3. The chunk size must not be zero.
    const std::uint32_t chunks = (size + plan.chunkSize - 1) / plan.chunkSize;
    if (shown && (plan.eraseShown.size() != plan.blocks || plan.dataShown.size() != chunks + 1))
        throw std::invalid_argument("TransferPlan: one display value per erase and per data request, and one before the end");

    std::vector<ExchangeRow> rows;
    // The host sends a display value only when it differs from the last one it sent.
    std::int64_t lastShown = -1;
    // The last value starts at -1 in 64 bits, which no 32-bit unsigned value equals, so the first
    // value makes a row even when it is 0.
    auto show = [&](std::uint32_t value) {
        if (!shown || value == lastShown)
            return;
        rows.push_back({Frames::UIReqProgress(flag, value), {}});
        lastShown = value;
    };
    if (shown)
    {
        rows.push_back({Frames::UIQryInfo(), {Reply(Frames::UIRpyInfo(0, DisplayItems(plan.display)))}});
        rows.push_back({Frames::UIReqBegin(), {Reply(Frames::UIAckBegin(0))}});
    }
    rows.push_back({Frames::ITQryInfo(), {Reply(Frames::ITRpyInfo(plan.address, plan.blockSize))}});
    if (text)
        rows.push_back({Frames::UIReqText("Erasing..."), {}});
    for (std::uint32_t block = 0; block < plan.blocks; ++block)
    {
        if (shown)
            show(plan.eraseShown[block]);
        rows.push_back({Frames::ReqErase(block), {Reply(Frames::AckErase(0))}});
    }
    if (text)
        rows.push_back({Frames::UIReqText("Receiving..."), {}});
    rows.push_back({Frames::ReqXfrBegin(plan.address, size), {Reply(Frames::AckXfrBegin(0))}});
    for (std::uint32_t chunk = 0; chunk < chunks; ++chunk)
    {
        if (shown)
            show(plan.dataShown[chunk]);
        const std::uint32_t offset = chunk * plan.chunkSize;
        // The last chunk takes what is left: with 10 bytes in chunks of 4, offset 8 leaves 2.
        const std::uint32_t length = std::min(plan.chunkSize, size - offset);
        rows.push_back({Frames::ReqXfrData(image.data() + offset, length), {Reply(Frames::AckXfrData(0))}});
    }
    if (shown)
        show(plan.dataShown[chunks]);
    // The sum covers the whole image, not the last chunk.
    rows.push_back({Frames::ReqXfrEnd(Quorl::Sum16(image.data(), image.size(), 0)), {Reply(Frames::AckXfrEnd(0))}});
    if (shown)
        rows.push_back({Frames::UIReqEnd(), {Reply(Frames::UIAckEnd(0))}});
    return rows;
}

}  // namespace TestSupport
