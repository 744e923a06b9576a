// Time to check an 8 MiB OS image as the update engine does at start-up, to check only the
// container table (before an update), to test a compressed section as the simulated
// instrument does, and to build such an image.
#include <benchmark/benchmark.h>

#include <vector>

#include "image/BinFile.h"
#include "image/CabFile.h"
#include "osimage/OsImageBuilder.h"
#include "osimage/SectionCompression.h"

namespace {

// 8u << 20 is 8,388,608 bytes. This is the payload asked of the builder, not the size of the
// finished image, which BM_StartupCheck reports as image_bytes.
constexpr std::uint32_t kPayload = 8u << 20;

const std::vector<std::uint8_t>& Image()
{
    // Built on the first call and kept for the whole run. The benchmarks that use it call Image()
    // before their loops, so the build is never timed there.
    static const std::vector<std::uint8_t> image = OsImage::COsImageBuilder::Build(205, 1234, kPayload, 1);
    return image;
}

void BM_StartupCheck(benchmark::State& state)
{
    const std::vector<std::uint8_t>& image = Image();
    for (auto _ : state) {
        // Constructed anew in each pass, so the work is timed whether the constructor or IsValid()
        // does it.
        const Quorl::CCabFile cab(image.data(), static_cast<std::uint32_t>(image.size()));
        // Entry 0 must be present before its offset and size are used to find the OS image inside
        // the container.
        bool valid = cab.IsValid() && cab.IsPresent(0);
        if (valid) {
            const Quorl::CBinFile os(image.data() + cab.GetOffset(0), cab.GetSize(0));
            valid = os.IsValid();
            benchmark::DoNotOptimize(os.GetVersion());
        }
        if (!valid)
            state.SkipWithError("image does not validate");
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
    state.counters["image_bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_StartupCheck)->Unit(benchmark::kMillisecond);

void BM_ContainerTableCheck(benchmark::State& state)
{
    const std::vector<std::uint8_t>& image = Image();
    for (auto _ : state) {
        const Quorl::CCabFile cab(image.data(), static_cast<std::uint32_t>(image.size()));
        benchmark::DoNotOptimize(cab.IsValid());
    }
}
BENCHMARK(BM_ContainerTableCheck);

void BM_CodeSectionInflateCheck(benchmark::State& state)
{
    const std::vector<std::uint8_t>& image = Image();
    // The container and section lookups stay outside the loop, leaving only the inflation timed.
    const Quorl::CCabFile cab(image.data(), static_cast<std::uint32_t>(image.size()));
    const Quorl::CBinFile os(image.data() + cab.GetOffset(0), cab.GetSize(0));
    const Quorl::CBinSection code = os.GetSection(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(OsImage::InflatesToExactly(os.GetData() + code.offset, code.storedSize, code.size));
    // Counts the section's inflated size, not storedSize, so the rate is in bytes of output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * code.size);
}
BENCHMARK(BM_CodeSectionInflateCheck)->Unit(benchmark::kMillisecond);

void BM_Build8MiBImage(benchmark::State& state)
{
    // Calls the builder directly, because Image() would return the stored copy after its first
    // build.
    for (auto _ : state)
        benchmark::DoNotOptimize(OsImage::COsImageBuilder::Build(205, 1234, kPayload, 1).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_Build8MiBImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
