/*
 * Turns the state of a running update into the words shown beside its progress bar. CurrentStep
 * maps the engine's state to a step and, during a transfer, leaves the choice to TransferStep,
 * which reads the transfer's own state; StepText then words the step. CTimeLeft works apart from
 * these: it extrapolates from the moment given to Start, and its -1 must be caught before
 * TimeLeftText, which would word it as a few seconds.
 */
#include "app/UpdateStep.h"

#include "update/ITProtocol.h"
#include "update/UpdateEngine.h"

namespace ToolApp {

namespace {

UpdateStep TransferStep(const CITProtocol* transfer)
{
    if (transfer == nullptr)
        return UpdateStep::Preparing;
    using State = CITProtocol::State;
    switch (transfer->GetState()) {
    case State::EraseTextShown:
    case State::FirstErase:
    case State::NextErase:
    case State::AwaitEraseAck:
        return UpdateStep::Erasing;
    case State::ReceiveTextShown:
    case State::AwaitXfrBeginAck:
    case State::AwaitXfrDataAck:
    case State::DataShown:
    case State::AwaitXfrEndAck:
    case State::Transferred:
        return UpdateStep::Sending;
    // No erasing or sending is under way in these states, so they fall through to Preparing.
    case State::Created:
    case State::AwaitDisplay:
    case State::AwaitTargetInfo:
    case State::Failed:
        break;
    }
    return UpdateStep::Preparing;
}

}  // namespace

UpdateStep CurrentStep(const CUpdateEngine& engine)
{
    using State = CUpdateEngine::EngineState;
    switch (engine.GetState()) {
    case State::Idle:
    case State::Failed:
        return UpdateStep::None;
    case State::Transferring:
        return TransferStep(engine.GetTransfer());
    case State::Restarting:
    case State::AwaitRestartConnect:
        return UpdateStep::Restarting;
    // Any engine state not named above counts as Preparing, including one added later.
    default:
        return UpdateStep::Preparing;
    }
}

wxString StepText(UpdateStep step)
{
    const char* what = nullptr;
    switch (step) {
    case UpdateStep::None:
        return wxString();
    case UpdateStep::Preparing:
        what = "preparing the instrument";
        break;
    case UpdateStep::Erasing:
        what = "erasing";
        break;
    case UpdateStep::Sending:
        what = "sending";
        break;
    case UpdateStep::Restarting:
        what = "restarting the instrument";
        break;
    }
    // The enumerator's value is the number shown, so Sending gives "Step 3 of 4: sending".
    return wxString::Format("Step %d of %d: %s", static_cast<int>(step), kUpdateStepCount, what);
}

wxString TimeLeftText(std::int64_t seconds)
{
    if (seconds < 10)
        return "a few seconds left";
    // Rounds up to a multiple of five: 41 gives 45, and 56 gives 60, which is worded in minutes
    // below.
    const std::int64_t fives = (seconds + 4) / 5 * 5;
    if (fives < 60)
        return wxString::Format("about %lld s left", static_cast<long long>(fives));
    return wxString::Format("about %lld min left", static_cast<long long>((seconds + 30) / 60));
}

void CTimeLeft::Start(Clock::time_point now)
{
    m_started = true;
    m_start = now;
}

void CTimeLeft::Stop()
{
    m_started = false;
}

std::int64_t CTimeLeft::SecondsLeft(std::int32_t percent, Clock::time_point now) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
    // The minimum percentage also keeps the division below from dividing by zero. After 30 s at 25
    // percent, 30000 * 75 / 25 leaves 90000 ms.
    if (!m_started || elapsed < kMinElapsed || percent < kMinPercent || percent >= 100)
        return -1;
    // The share still to send takes as long per percent as the share sent so far did.
    const std::int64_t leftMs = elapsed.count() * (100 - percent) / percent;
    // Rounded up, so that a remainder under a second still counts as 1.
    return (leftMs + 999) / 1000;
}

}  // namespace ToolApp
