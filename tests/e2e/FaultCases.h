#pragma once
// The faults of the simulated instrument that an update can meet, and where each leaves the
// update: shared by the tests of the tool's stack (e2e) and of the window on the USB link.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "osimage/OsImageBuilder.h"

#include "sim/SimOptions.h"
#include "update/UpdateEngine.h"

namespace E2E {

using S = CUpdateEngine::EngineState;

// A fault of the instrument and where the update settles: the status line's last text, the
// engine's state, and how the update ended (a failure and its cause, a verified update, or a
// wait that goes on). Countdowns run ten times faster: a reply wait is 2 s, the reboot hint
// comes after 6 s.
enum class Ending { Failed, Done, StillWaiting };

struct FaultCase {
    const char* name;
    void (*apply)(Sim::SimOptions&);
    std::string text;
    S state;
    Ending ending;
    FailureCause cause;
};

// Its name in messages and test lists, rather than the bytes of the object.
inline void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

inline Sim::MessageMatch Match(std::uint32_t protocol, std::uint32_t message, std::uint32_t occurrence = 0)
{
    Sim::MessageMatch match;
    match.protocol = protocol;
    match.message = message;
    match.occurrence = occurrence;
    return match;
}

inline const std::string kNotBack = "The instrument has not come back after 60 seconds. Switch it off and on, or unplug it "
                             "and plug it in again at the same USB port; the update goes on when it returns.";

inline const FaultCase kFaultCases[] = {
    {"NoAnswerToVersion", [](Sim::SimOptions& o) { o.faults.noAnswer = Match(7, 0); },
     "ERROR: Timeout: No reply from synth", S::Failed, Ending::Failed, FailureCause::NoReply},
    {"NoAnswerToProtocol", [](Sim::SimOptions& o) { o.faults.noAnswer = Match(7, 2); },
     "ERROR: Timeout: No reply from synth", S::Failed, Ending::Failed, FailureCause::NoReply},
    {"NoAnswerToErase", [](Sim::SimOptions& o) { o.faults.noAnswer = Match(2, 8); },
     "ERROR: Timeout: No reply from synth", S::Failed, Ending::Failed, FailureCause::NoReply},
    {"NoAnswerToData", [](Sim::SimOptions& o) { o.faults.noAnswer = Match(2, 4, 2); },
     "ERROR: Timeout: No reply from synth", S::Failed, Ending::Failed, FailureCause::NoReply},
    {"BadCrcOnVersion", [](Sim::SimOptions& o) { o.faults.badCrc = Match(7, 0); },
     "CtrlProtocol::OnError 2 (Message CRC error)", S::Failed, Ending::Failed, FailureCause::DamagedMessage},
    {"BadCrcOnData", [](Sim::SimOptions& o) { o.faults.badCrc = Match(2, 4); },
     "CtrlProtocol::OnError 2 (Message CRC error)", S::Failed, Ending::Failed, FailureCause::DamagedMessage},
    {"EmptyLayout", [](Sim::SimOptions& o) { o.faults.emptyLayout = true; },
     "ERROR: The instrument reports no memory to receive the update.", S::Failed, Ending::Failed,
     FailureCause::Refused},
    {"RefusedMiddleErase", [](Sim::SimOptions& o) { o.faults.refuseEraseBlock = 1; },
     "ERROR: The instrument refused to erase block 1 (status 1).", S::Failed, Ending::Failed, FailureCause::Refused},
    {"RefusedBegin", [](Sim::SimOptions& o) { o.faults.refuseXfrBegin = true; },
     "ERROR: Unable to initiate data transfer.", S::Failed, Ending::Failed, FailureCause::Refused},
    {"RefusedData", [](Sim::SimOptions& o) { o.faults.refuseXfrDataChunk = 1; },
     "ERROR: The instrument refused the update's data at byte 49130 (status 1).", S::Failed,
     Ending::Failed, FailureCause::Refused},
    {"RefusedEnd", [](Sim::SimOptions& o) { o.faults.refuseXfrEnd = true; },
     "ERROR: The instrument refused to end the transfer (status 1).", S::Failed, Ending::Failed,
     FailureCause::Refused},
    // A halted pipe is cleared at once; the failed write still ends the update with the
    // transport's text, and the stalled answer with the wait for it.
    {"StalledDataWrite", [](Sim::SimOptions& o) { o.faults.stallOut = Match(2, 4, 2); },
     "CtrlProtocol::OnError 20 (Bulk pipe write failed: Broken pipe)", S::Failed, Ending::Failed, FailureCause::LinkFailed},
    {"StalledEraseAnswer", [](Sim::SimOptions& o) { o.faults.stallIn = Match(2, 8); },
     "ERROR: Timeout: No reply from synth", S::Failed, Ending::Failed, FailureCause::NoReply},
    {"StrayVersionSpecDuringTheTransfer", [](Sim::SimOptions& o) { o.faults.strayVersionSpecOn = Match(2, 4, 2); },
     "Update completed successfully.", S::Idle, Ending::Done, FailureCause::None},
    {"UpdateProgramWithASmallerMessageSize", [](Sim::SimOptions& o) { o.updaterMessageSize = 4096; },
     "Update completed successfully.", S::Idle, Ending::Done, FailureCause::None},
    {"UnplugAwaitingVersion", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(7, 0); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"UnplugAwaitingProtocol", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(7, 2); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"UnplugAwaitingTargetInfo", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(2, 0); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"UnplugAwaitingEraseAck", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(2, 8); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"UnplugAwaitingDataAck", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(2, 4); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"UnplugAwaitingEndAck", [](Sim::SimOptions& o) { o.faults.unplugOn = Match(2, 6); },
     "ERROR: Lost contact with instrument", S::Failed, Ending::Failed, FailureCause::Unplugged},
    {"StillInOsAfterReboot", [](Sim::SimOptions& o) { o.faults.stayInOsAfterReboot = true; },
     "ERROR: Synth is still not in update mode after reboot.", S::Failed, Ending::Failed, FailureCause::StillInOs},
    {"NeverBackFromFirstReboot", [](Sim::SimOptions& o) { o.faults.noReturnAfterReboot = 1; },
     "Rebooting to update mode... " + kNotBack, S::AwaitUpdateModeConnect, Ending::StillWaiting,
     FailureCause::None},
    {"NeverBackFromRestart", [](Sim::SimOptions& o) { o.faults.noReturnAfterReboot = 2; },
     "Waiting for reboot to complete... " + kNotBack, S::AwaitRestartConnect, Ending::StillWaiting,
     FailureCause::None},
    {"WrongVersionAfterRestart", [](Sim::SimOptions& o) { o.faults.wrongVersionAfterRestart = true; },
     "ERROR: Update seems to have failed. Vell Karsto HX has version 206, build 1234", S::Failed,
     Ending::Failed, FailureCause::WrongVersion},
};

// The instrument of every fault case: OS v1.00, quick reboots, four erase blocks for the image
// (block 1 is one in the middle), with the case's fault.
inline Sim::SimOptions FaultOptions(const FaultCase& fault)
{
    Sim::SimOptions options;
    options.osVersion = 100;
    options.osBuild = 1;
    options.rebootTime = std::chrono::milliseconds(100);
    options.blockSize = 32 * 1024;
    fault.apply(options);
    return options;
}

// The image the fault cases send: v2.05, build 1234, three data chunks at the default message size.
inline std::vector<std::uint8_t> FaultImage()
{
    return OsImage::COsImageBuilder::Build(205, 1234, 96 * 1024, 7);
}

// The cases whose update ends in a failure.
inline std::vector<FaultCase> FailingFaults()
{
    std::vector<FaultCase> failing;
    for (const FaultCase& fault : kFaultCases)
        if (fault.ending == Ending::Failed)
            failing.push_back(fault);
    return failing;
}

}  // namespace E2E
