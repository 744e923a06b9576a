/*
 * Turns the command line of instrument-sim into SimOptions, its faults and RunSettings.
 * ParseCommandLine looks each argument up in two tables, one of options that take a value and one
 * of plain flags, and runs the setter found there. The setters lean on small parsers for numbers,
 * request matches and device strings, which report bad text by returning false. Limits that
 * involve several options are checked once the whole line has been read, so the order of options
 * does not matter for them.
 */
#include "sim/SimCommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace Sim {

namespace {

// Accepts the whole text as one number from 0 to max, or fails. `value` may be overwritten even on
// failure, so callers use it only after a true result.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value)
{
    // strtoull accepts a minus sign and wraps the result, so "-1" would otherwise come out as the
    // largest unsigned long long.
    if (text.empty() || text[0] == '-')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal
    // and gives 8.
    value = std::strtoull(text.c_str(), &end, 0);
    // The end check refuses trailing text: for "64k" parsing stops at the k, which is not the
    // terminator.
    return errno == 0 && end && *end == '\0' && value <= max;
}

// Returns 0xFFFFFFFF for a name that is neither known nor a number up to 14. That value cannot
// clash with a real id, and MessageMatch uses the same one for "names nothing".
std::uint32_t ProtocolByName(const std::string& name)
{
    if (name == "ctrl")
        return kProtocolCtrl;
    if (name == "it")
        return kProtocolIT;
    if (name == "ui")
        return kProtocolUI;
    unsigned long long id = 0;
    return ParseNumber(name, 14, id) ? static_cast<std::uint32_t>(id) : 0xFFFFFFFFu;
}

// PROTOCOL:MESSAGE[:OCCURRENCE], PROTOCOL one of ctrl, it, ui or an id 0..14.
bool ParseMatch(const std::string& text, MessageMatch& match)
{
    const std::size_t first = text.find(':');
    if (first == std::string::npos)
        return false;
    const std::size_t second = text.find(':', first + 1);
    const std::uint32_t protocol = ProtocolByName(text.substr(0, first));
    unsigned long long message = 0;
    unsigned long long occurrence = 0;
    // For "ctrl:5:2" the colons are at 4 and 6, so the message is the 6 - 4 - 1 = 1 character at
    // index 5, "5". Without a second colon the message runs to the end of the text.
    const std::string messageText =
        text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (protocol == 0xFFFFFFFFu || !ParseNumber(messageText, 0xFFFFFFFFull, message))
        return false;
    // An occurrence left out stays 0, which matches every such request. A trailing colon fails,
    // because the empty text after it is not a number, and so does a third colon, which ends up
    // inside the occurrence text.
    if (second != std::string::npos && !ParseNumber(text.substr(second + 1), 0xFFFFFFFFull, occurrence))
        return false;
    // The match is written only after all parts have parsed, so a refused text leaves the caller's
    // match as it was.
    match.protocol = protocol;
    match.message = static_cast<std::uint32_t>(message);
    match.occurrence = static_cast<std::uint32_t>(occurrence);
    return true;
}

// A device string given on the command line: UTF-8 without control characters, with \xHH for
// any byte (a control character, say) and \\ for a backslash. Not empty, at most 126 bytes once
// read.
bool ParseDeviceString(const std::string& text, std::string& value)
{
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            // The cast matters where char is signed: the byte 0xC3, which starts a UTF-8 "é",
            // would be -61 there, fall below 0x20 and be refused as a control character.
            if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F)
                return false;
            value += text[i];
            continue;
        }
        // The text is at a backslash here. It must start one of the two escapes; a lone one at the
        // end, or one before another character, refuses the whole string.
        unsigned long long byte = 0;
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            value += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' &&
                   ParseNumber("0x" + text.substr(i + 2, 2), 0xFF, byte)) {
            value += static_cast<char>(byte);
            // Moves to the last hex digit, and the loop's own step goes past it: in "\x41B" the
            // index goes from 0 to 3, then to 4, the B.
            i += 3;
        } else {
            return false;
        }
    }
    // The limit comes from the USB string descriptor, whose one-byte length also counts a two-byte
    // header: 2 + 126 * 2 = 254 fits, one more UTF-16 unit would not. UTF-8 text never has fewer
    // bytes than UTF-16 units, so counting bytes is enough.
    return !value.empty() && value.size() <= 126;
}

}  // namespace

// The defaults in parentheses are typed in by hand, so a changed default in SimOptions or
// RunSettings has to be changed here too.
std::string CommandLineUsage()
{
    return "usage: instrument-sim [options]\n"
           "  --mode os|update           what the instrument runs at start (os)\n"
           "  --os-version N --os-build N  the OS initially in flash (100, 1)\n"
           "  --blank-flash              start with erased flash (no OS: update program)\n"
           "  --updater-version N --updater-build N  the update program's version (150, 7)\n"
           "  --flash-address N --flash-size N --block-size N  flash layout (0x100000, 8 MiB, 64 KiB)\n"
           "  --message-size N           largest message the instrument accepts (49152)\n"
           "  --updater-message-size N   the update program's own (0: the same)\n"
           "  --packet-mode              bulk pipes in packets, as a real device controller\n"
           "  --packet-size N            bulk packet size, 512 (high speed) or 64 (full speed)\n"
           "  --reboot-time MS           time off the bus while rebooting (200)\n"
           "  --serial TEXT --product TEXT  serial number and product strings (SIM-0001,\n"
           "                             Vell Karsto HX); UTF-8, \\xHH for any byte, \\\\ for \\\n"
           "  --second-serial TEXT       a second instrument on the bus, with this serial number\n"
           "  --timeout S                stop after S seconds (0: at SIGINT/SIGTERM)\n"
           "  --plug-after MS            stay off the bus for MS after printing the environment\n"
           "  --plug-on-signal           stay off the bus until SIGUSR1 puts the instrument on\n"
           "  --env-file PATH            also write the export lines to PATH\n"
           "  --replay FILE              play back a recording of --record instead of simulating\n"
           "  --replay-speed X           divide the recording's delays by X (1; 10 plays ten times faster)\n"
           "faults (REQ is PROTOCOL:MESSAGE[:OCCURRENCE], PROTOCOL ctrl, it, ui or an id):\n"
           "  --no-answer REQ  --bad-crc REQ  --unplug-on REQ\n"
           "  --refuse-erase BLOCK  --refuse-begin  --refuse-data INDEX  --refuse-end\n"
           "  --stay-in-os  --no-return N  --latency MS  --held  --silent-control  --stuck-cancel\n"
           "  --wrong-version  --no-display  --display-without-text  --no-zlp  --stall-out REQ\n"
           "  --stall-in REQ  --kernel-driver detachable|stuck  --no-permission  --empty-layout\n"
           "  --stray-version-spec REQ\n";
}

// Setters write straight into options and settings, so after a failure the arguments before the
// bad one have already taken effect. When an option is repeated, the last value wins.
bool ParseCommandLine(const std::vector<std::string>& args, SimOptions& options, RunSettings& settings,
                      std::string& error)
{
    SimFaults& faults = options.faults;
    using Setter = std::function<bool(const std::string&)>;
    // Builds a setter that parses a number up to max and hands it to store. Both are captured by
    // value, because the setter outlives this call; the store lambdas themselves refer to the
    // caller's options and settings, which outlive the tables.
    auto number = [](unsigned long long max, auto store) {
        return Setter([max, store](const std::string& text) {
            unsigned long long value = 0;
            if (!ParseNumber(text, max, value))
                return false;
            store(value);
            return true;
        });
    };
    // The limit given to number() must fit the field its lambda casts to, or the cast would
    // silently cut the value. For the refused block and data indexes, 0x7FFFFFFF also keeps the
    // int from turning negative, where -1 means no refusal.
    const std::map<std::string, Setter> valued = {
        {"--mode", [&](const std::string& v) {
             if (v != "os" && v != "update")
                 return false;
             options.initialMode = v == "os" ? ImageType::Os : ImageType::UpdateProgram;
             return true;
         }},
        {"--os-version", number(0xFFFF, [&](auto v) { options.osVersion = static_cast<std::uint16_t>(v); })},
        {"--os-build", number(0xFFFF, [&](auto v) { options.osBuild = static_cast<std::uint16_t>(v); })},
        {"--updater-version", number(0xFFFF, [&](auto v) { options.updaterVersion = static_cast<std::uint16_t>(v); })},
        {"--updater-build", number(0xFFFF, [&](auto v) { options.updaterBuild = static_cast<std::uint16_t>(v); })},
        {"--flash-address", number(0xFFFFFFFF, [&](auto v) { options.flashAddress = static_cast<std::uint32_t>(v); })},
        {"--flash-size", number(1ull << 30, [&](auto v) { options.flashSize = static_cast<std::uint32_t>(v); })},
        {"--block-size", number(1ull << 30, [&](auto v) { options.blockSize = static_cast<std::uint32_t>(v); })},
        {"--message-size", number(1ull << 20, [&](auto v) { options.messageSize = static_cast<std::uint32_t>(v); })},
        {"--updater-message-size", number(1ull << 20, [&](auto v) { options.updaterMessageSize = static_cast<std::uint32_t>(v); })},
        {"--reboot-time", number(600000, [&](auto v) { options.rebootTime = std::chrono::milliseconds(v); })},
        {"--serial", [&](const std::string& v) { return ParseDeviceString(v, options.serialNumber); }},
        {"--product", [&](const std::string& v) { return ParseDeviceString(v, options.product); }},
        {"--second-serial", [&](const std::string& v) { return ParseDeviceString(v, settings.secondSerial); }},
        {"--timeout", number(86400, [&](auto v) { settings.timeout = std::chrono::seconds(v); })},
        {"--plug-after", number(600000, [&](auto v) { settings.plugDelay = std::chrono::milliseconds(v); })},
        {"--env-file", [&](const std::string& v) { settings.envFile = v; return !v.empty(); }},
        {"--replay", [&](const std::string& v) { settings.replayFile = v; return !v.empty(); }},
        {"--replay-speed", [&](const std::string& v) {
             char* end = nullptr;
             settings.replaySpeed = std::strtod(v.c_str(), &end);
             // The empty check comes first because strtod would stop at once on empty text and
             // leave *end at the terminator, looking like success. The range keeps zero out of the
             // division of the delays, and NaN fails both comparisons.
             return !v.empty() && *end == '\0' && settings.replaySpeed >= 0.01 && settings.replaySpeed <= 1000;
         }},
        {"--no-answer", [&](const std::string& v) { return ParseMatch(v, faults.noAnswer); }},
        {"--bad-crc", [&](const std::string& v) { return ParseMatch(v, faults.badCrc); }},
        {"--unplug-on", [&](const std::string& v) { return ParseMatch(v, faults.unplugOn); }},
        {"--stray-version-spec", [&](const std::string& v) { return ParseMatch(v, faults.strayVersionSpecOn); }},
        {"--refuse-erase", number(0x7FFFFFFF, [&](auto v) { faults.refuseEraseBlock = static_cast<int>(v); })},
        {"--refuse-data", number(0x7FFFFFFF, [&](auto v) { faults.refuseXfrDataChunk = static_cast<int>(v); })},
        {"--no-return", number(0xFFFF, [&](auto v) { faults.noReturnAfterReboot = static_cast<unsigned>(v); })},
        {"--latency", number(600000, [&](auto v) { faults.latency = std::chrono::milliseconds(v); })},
        {"--packet-size", [&](const std::string& v) {
             if (v != "64" && v != "512")
                 return false;
             // stoi cannot throw here, as only "64" and "512" get this far.
             options.bulkPacketSize = static_cast<std::uint16_t>(std::stoi(v));
             return true;
         }},
        {"--stall-out", [&](const std::string& v) { return ParseMatch(v, faults.stallOut); }},
        {"--stall-in", [&](const std::string& v) { return ParseMatch(v, faults.stallIn); }},
        {"--kernel-driver", [&](const std::string& v) {
             if (v != "detachable" && v != "stuck")
                 return false;
             faults.kernelDriver = v == "stuck" ? SimFaults::KernelDriver::Stuck : SimFaults::KernelDriver::Detachable;
             return true;
         }},
    };
    // These take no value. --help only sets a flag and parsing goes on, so a bad option after it
    // still makes the parse fail.
    const std::map<std::string, std::function<void()>> flags = {
        {"--blank-flash", [&] { options.initialFlashBlank = true; }},
        {"--refuse-begin", [&] { faults.refuseXfrBegin = true; }},
        {"--refuse-end", [&] { faults.refuseXfrEnd = true; }},
        {"--stay-in-os", [&] { faults.stayInOsAfterReboot = true; }},
        {"--held", [&] { faults.heldByOther = true; }},
        {"--plug-on-signal", [&] { settings.plugOnSignal = true; }},
        {"--silent-control", [&] { faults.silentControl = true; }},
        {"--stuck-cancel", [&] { faults.stuckCancel = true; }},
        {"--wrong-version", [&] { faults.wrongVersionAfterRestart = true; }},
        {"--no-display", [&] { faults.noDisplay = true; }},
        {"--display-without-text", [&] { faults.displayWithoutText = true; }},
        {"--packet-mode", [&] { options.packetMode = true; }},
        {"--no-zlp", [&] { faults.noZeroLengthPacket = true; }},
        {"--no-permission", [&] { faults.noPermission = true; }},
        {"--empty-layout", [&] { faults.emptyLayout = true; }},
        {"--help", [&] { settings.help = true; }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (auto flag = flags.find(arg); flag != flags.end()) {
            flag->second();
            continue;
        }
        auto option = valued.find(arg);
        if (option == valued.end()) {
            error = "unknown option " + arg;
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--serial --held" sets
        // the serial number to "--held" and does not turn on the fault.
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return false;
        }
        if (!option->second(args[++i])) {
            // arg still refers to the option's name, while i has already moved on to its value.
            error = "bad value for " + arg + ": " + args[i];
            return false;
        }
    }
    // Checked after the loop because both sizes may come from the command line or from defaults.
    // "--flash-size 32768" alone fails, since the default block of 65536 bytes is larger than that
    // flash; it needs a smaller --block-size with it.
    if (options.blockSize == 0 || options.flashSize == 0 || options.blockSize > options.flashSize) {
        error = "the block size must be between 1 and the flash size";
        return false;
    }
    // An update program size of 0 is let through because it means the same size as messageSize.
    if (options.messageSize < 64 || (options.updaterMessageSize != 0 && options.updaterMessageSize < 64)) {
        error = "the message size must be at least 64 bytes";
        return false;
    }
    return true;
}

}  // namespace Sim
