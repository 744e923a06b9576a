#include "platform/ClockStepWatch.h"

#include <wx/app.h>

#include "platform/ClockStepListener.h"

namespace Platform {

// The framework's timers on Windows count system ticks (SetTimer), as the original platform's
// did: a setting of the wall clock stretches none of them, so there is nothing to watch.
class CClockStepWatch::CState {};

CClockStepWatch::CClockStepWatch() = default;

CClockStepWatch::~CClockStepWatch() = default;

void CClockStepWatch::InjectStepForTests() {
  // As a step would reach them: from the event loop.
  if (wxTheApp) wxTheApp->CallAfter([] { CClockStepListener::TellAll(); });
}

}  // namespace Platform
