/*
 * Runs Sim::ParseCommandLine on argument lists and checks what it leaves in SimOptions,
 * RunSettings and the error text. One test passes a long list that must be accepted and compares
 * the resulting fields; the other passes short lists that must each be refused with a message.
 * Options that pick a message use the form protocol:message:occurrence, with the protocol as a
 * name or a number and the occurrence optional.
 */
#include <gtest/gtest.h>

#include "sim/SimCommandLine.h"

namespace {

// Drops the RunSettings, so it suits cases that look only at the result, the options or the error.
bool Parse(std::vector<std::string> args, Sim::SimOptions& options, std::string& error)
{
    Sim::RunSettings settings;
    return Sim::ParseCommandLine(args, options, settings, error);
}

}  // namespace

TEST(SimCommandLine, EveryFaultAndSetting_LandsInTheOptions)
{
    Sim::SimOptions options;
    Sim::RunSettings settings;
    std::string error;
    // These options go through one call, so an option that took one value too many or too few
    // would misread its neighbours. ASSERT stops the test here, since the field checks below mean
    // nothing after a refused parse.
    ASSERT_TRUE(Sim::ParseCommandLine(
        {"--mode", "update", "--os-version", "205", "--os-build", "1234", "--block-size", "4096",
         "--message-size", "4096", "--no-answer", "ctrl:6:2", "--bad-crc", "it:9", "--unplug-on", "2:4:3",
         "--refuse-erase", "3", "--refuse-begin", "--refuse-data", "0", "--refuse-end", "--stay-in-os",
         "--no-return", "1", "--latency", "25", "--held", "--silent-control", "--stuck-cancel", "--wrong-version", "--no-display",
         "--display-without-text", "--timeout", "5", "--flash-size", "0x100000", "--packet-mode",
         "--packet-size", "64", "--no-zlp", "--stall-out", "it:4:2", "--stall-in", "ctrl:0",
         "--kernel-driver", "stuck", "--no-permission", "--plug-after", "300", "--plug-on-signal", "--updater-message-size", "1024",
         "--empty-layout", "--stray-version-spec", "it:4:2", "--serial", "S\\x1b[31m\\x07\\x0a\\x22\\\\",
         "--product", "K\xc3\xb6ln HX", "--second-serial", "SIM-0002"},
        options, settings, error))
        << error;
    EXPECT_EQ(options.initialMode, Sim::ImageType::UpdateProgram);
    EXPECT_EQ(options.osVersion, 205);
    EXPECT_EQ(options.osBuild, 1234);
    EXPECT_EQ(options.blockSize, 4096u);
    EXPECT_EQ(options.messageSize, 4096u);
    EXPECT_EQ(options.flashSize, 0x100000u);
    const Sim::SimFaults& f = options.faults;
    EXPECT_EQ(f.noAnswer.protocol, Sim::kProtocolCtrl);
    EXPECT_EQ(f.noAnswer.message, 6u);
    EXPECT_EQ(f.noAnswer.occurrence, 2u);
    EXPECT_EQ(f.badCrc.protocol, Sim::kProtocolIT);
    // "it:9" names no occurrence, which leaves 0, while "ctrl:6:2" above gives 2.
    EXPECT_EQ(f.badCrc.occurrence, 0u);
    // The protocol may also be a plain number: "2:4:3" is protocol 2, message 4.
    EXPECT_EQ(f.unplugOn.protocol, 2u);
    EXPECT_EQ(f.unplugOn.message, 4u);
    EXPECT_EQ(f.refuseEraseBlock, 3);
    EXPECT_TRUE(f.refuseXfrBegin);
    // Counted from 0, so "0" is a real choice, the first data request, and must not be taken for
    // an unset option.
    EXPECT_EQ(f.refuseXfrDataChunk, 0);
    EXPECT_TRUE(f.refuseXfrEnd);
    EXPECT_TRUE(f.stayInOsAfterReboot);
    EXPECT_EQ(f.noReturnAfterReboot, 1u);
    EXPECT_EQ(f.latency.count(), 25);
    EXPECT_TRUE(f.heldByOther);
    EXPECT_TRUE(f.silentControl);
    EXPECT_TRUE(f.stuckCancel);
    EXPECT_TRUE(f.wrongVersionAfterRestart);
    EXPECT_TRUE(f.noDisplay);
    EXPECT_TRUE(f.displayWithoutText);
    EXPECT_TRUE(options.packetMode);
    EXPECT_EQ(options.bulkPacketSize, 64);
    EXPECT_TRUE(f.noZeroLengthPacket);
    EXPECT_EQ(f.stallOut.protocol, Sim::kProtocolIT);
    EXPECT_EQ(f.stallOut.message, 4u);
    EXPECT_EQ(f.stallOut.occurrence, 2u);
    EXPECT_EQ(f.stallIn.protocol, Sim::kProtocolCtrl);
    EXPECT_EQ(f.kernelDriver, Sim::SimFaults::KernelDriver::Stuck);
    EXPECT_TRUE(f.noPermission);
    EXPECT_EQ(options.updaterMessageSize, 1024u);
    EXPECT_TRUE(f.emptyLayout);
    EXPECT_EQ(f.strayVersionSpecOn.protocol, Sim::kProtocolIT);
    EXPECT_EQ(f.strayVersionSpecOn.occurrence, 2u);
    EXPECT_EQ(settings.timeout.count(), 5);
    EXPECT_EQ(settings.plugDelay.count(), 300);
    // The argument holds backslash escapes as text, and the parser turns them into bytes: \x0a
    // becomes a newline, \x22 a quote, and a doubled backslash a single one.
    EXPECT_EQ(options.serialNumber, "S\x1b[31m\x07\n\"\\");
    EXPECT_EQ(options.product, "K\xc3\xb6ln HX");
    EXPECT_EQ(settings.secondSerial, "SIM-0002");
    EXPECT_TRUE(settings.plugOnSignal);
}

TEST(SimCommandLine, BadArguments_AreRefusedWithAMessage)
{
    // Among them are an option without its value, a version of 70000 that exceeds the two bytes it
    // has in the instrument's answers, letters after a number, a real newline inside a serial,
    // escapes that are cut short or unknown, and a flash of 1024 bytes that cannot hold one block
    // of 4096.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--os-version"},
        {"--os-version", "70000"},
        {"--os-version", "-1"},
        {"--os-version", "12x"},
        {"--mode", "sleep"},
        {"--no-answer", "ctrl"},
        {"--no-answer", "disk:1"},
        {"--no-answer", "15:1"},
        {"--bad-crc", "ctrl:1:x"},
        {"--block-size", "0"},
        {"--serial", "A\nN: bus/usb/001/099"},
        {"--serial", "A\\x1"},
        {"--serial", "A\\q"},
        {"--product", ""},
        {"--second-serial", "B\nN: bus/usb/001/099"},
        {"--message-size", "10"},
        {"--updater-message-size", "63"},
        {"--block-size", "4096", "--flash-size", "1024"},
        {"--packet-size", "100"},
        {"--kernel-driver", "maybe"},
    };
    for (const auto& args : cases) {
        // Names the case by its option and first value, as the loop goes on after a failed EXPECT.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Sim::SimOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error));
        EXPECT_FALSE(error.empty());
    }
}
