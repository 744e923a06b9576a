// os-image-builder: writes an OS image in the container format the tool carries.
#include "osimage/OsImageBuilder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

namespace {

// The ranges and defaults are plain text here, so a change to the Options initializers or to the
// limits passed to ParseNumber has to be repeated in this string.
const char kUsage[] =
    "usage: os-image-builder [options] --output FILE\n"
    "  --os-version N    OS version in hundredths, 0..65535 (205 is 2.05; default 205)\n"
    "  --os-build N      build number, 0..65535 (default 1234)\n"
    "  --payload-size N  bytes of section content, at most 1073741824 (default 2097152)\n"
    "  --seed N          seed of the pseudo-random content, 0..4294967295 (default 1)\n"
    "  --output FILE     where to write the image\n"
    "Numbers are decimal, or hexadecimal with a 0x prefix.\n";

// An option left off the command line keeps its initializer. Only output has no usable default:
// empty means it was not given.
struct Options {
    std::uint16_t version = 205;
    std::uint16_t build = 1234;
    std::uint32_t payloadSize = 2u * 1024 * 1024;
    std::uint32_t seed = 1;
    std::string output;
};

// Accepts bare digits only. The character check runs before strtoull, which would otherwise skip
// leading blanks, take a sign and stop quietly at trailing text, so "-1", " 5" and "12k" are all
// refused.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value)
{
    // A lone "0x" is too short to count as hexadecimal and then fails the decimal check on its x.
    // A leading zero does not mean octal: "010" is 10.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    // strtoull reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // With a max of 65535, "0xFFFF" passes and "65536" fails.
    return errno == 0 && value <= max;
}

// Returns false after printing what was wrong.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Tested before the value check because help takes no value; it ends the process here with
        // a success status.
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            std::exit(EXIT_SUCCESS);
        }
        if (i + 1 >= argc) {
            std::cerr << "os-image-builder: " << (name.rfind("--", 0) == 0 ? "missing value for " : "unknown argument ")
                      << name << "\n" << kUsage;
            return false;
        }
        // Steps past the value, so the loop increment lands on the next option. The value is taken
        // as it stands, even if it starts with dashes, and a repeated option overrides the earlier
        // one.
        const std::string text = argv[++i];
        unsigned long long value = 0;
        bool ok = true;
        if (name == "--os-version") {
            ok = ParseNumber(text, std::numeric_limits<std::uint16_t>::max(), value);
            // The narrowing cast comes before ok is tested: 65536 would be stored as 0, but the
            // false return below keeps main from using it.
            options.version = static_cast<std::uint16_t>(value);
        } else if (name == "--os-build") {
            ok = ParseNumber(text, std::numeric_limits<std::uint16_t>::max(), value);
            options.build = static_cast<std::uint16_t>(value);
        } else if (name == "--payload-size") {
            ok = ParseNumber(text, OsImage::COsImageBuilder::kMaxPayloadSize, value);
            options.payloadSize = static_cast<std::uint32_t>(value);
        } else if (name == "--seed") {
            ok = ParseNumber(text, std::numeric_limits<std::uint32_t>::max(), value);
            options.seed = static_cast<std::uint32_t>(value);
        } else if (name == "--output") {
            options.output = text;
        } else {
            std::cerr << "os-image-builder: unknown option " << name << "\n" << kUsage;
            return false;
        }
        if (!ok) {
            std::cerr << "os-image-builder: " << name << ": \"" << text << "\" is not a number in range\n";
            return false;
        }
    }
    if (options.output.empty()) {
        std::cerr << "os-image-builder: --output is required\n" << kUsage;
        return false;
    }
    return true;
}

// Written beside the target and renamed over it, so a failed run never leaves a partial image
// that a later build would take for a finished one.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a late write error shows up only now. The stream
        // state also keeps an earlier open or write failure, which lets one test cover all three.
        out.close();
        if (!out) {
            std::cerr << "os-image-builder: cannot write " << temp << ": " << std::strerror(errno) << "\n";
            std::remove(temp.c_str());
            return false;
        }
    }
    // The C library of Windows renames only onto a free name: the old image goes first there.
    bool renamed = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!renamed && errno == EEXIST)
        renamed = std::remove(path.c_str()) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!renamed) {
        std::cerr << "os-image-builder: cannot rename " << temp << " to " << path << ": " << std::strerror(errno) << "\n";
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return EXIT_FAILURE;
    // The image is complete in memory before WriteFile opens anything, so an exception from Build
    // leaves an existing output file untouched.
    try {
        const std::vector<std::uint8_t> image =
            OsImage::COsImageBuilder::Build(options.version, options.build, options.payloadSize, options.seed);
        if (!WriteFile(options.output, image))
            return EXIT_FAILURE;
        // The version is printed in hundredths, as it was entered: 205, not 2.05.
        std::cout << "os-image-builder: wrote " << options.output << " (" << image.size() << " bytes, version "
                  << options.version << ", build " << options.build << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "os-image-builder: " << e.what() << "\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
