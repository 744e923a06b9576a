#include "platform/ClockStepWatch.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

#include "platform/ClockStepListener.h"

namespace Platform {

class CClockStepWatch::CState : public wxEventLoopSourceHandler {
 public:
  CState() {
    fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0)
      return;
    if (Arm())
      source_.reset(wxEventLoopBase::AddSourceForFD(fd_, this, wxEVENT_SOURCE_INPUT));
    if (!source_) {
      close(fd_);
      fd_ = -1;
    }
  }

  ~CState() override {
    source_.reset();  // leaves the event loop before the descriptor closes
    if (fd_ >= 0)
      close(fd_);
  }

  void InjectStep() {
    if (fd_ < 0)
      return;
    // A deadline long past: due at once, and read like the cancelled timer of a step.
    itimerspec due{};
    due.it_value.tv_nsec = 1;
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &due, nullptr);
  }

  void OnReadWaiting() override {
    std::uint64_t expirations = 0;
    // ECANCELED is the step; a read that finds nothing (EAGAIN) was a spurious wake-up.
    if (read(fd_, &expirations, sizeof expirations) < 0 && errno == EAGAIN)
      return;
    Arm();
    CClockStepListener::TellAll();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  // Arms the kernel timer far ahead, cancelled by the next step; false if it cannot be.
  bool Arm() {
    // Ten years ahead: it never expires in a run, and any step of the clock cancels it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec due{};
    due.it_value.tv_sec = now.tv_sec + 10 * 365 * 24 * 3600;
    return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0;
  }

  int fd_ = -1;
  std::unique_ptr<wxEventLoopSource> source_;
};

CClockStepWatch::CClockStepWatch() : state_(std::make_unique<CState>()) {}

CClockStepWatch::~CClockStepWatch() = default;

void CClockStepWatch::InjectStepForTests() {
  state_->InjectStep();
}

}  // namespace Platform
