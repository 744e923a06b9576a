/*
 * Keeps the living listeners in a doubly linked list headed by g_first, so joining and leaving
 * take constant time and TellAll simply walks it.
 */
#include "platform/ClockStepListener.h"

namespace Platform {

namespace {
CClockStepListener* g_first = nullptr;
}  // namespace

CClockStepListener::CClockStepListener() : next_(g_first) {
  if (g_first)
    g_first->prev_ = this;
  g_first = this;
}

CClockStepListener::~CClockStepListener() {
  // Without a predecessor this is the head.
  if (prev_)
    prev_->next_ = next_;
  else
    g_first = next_;
  if (next_)
    next_->prev_ = prev_;
}

void CClockStepListener::TellAll() {
  for (CClockStepListener* listener = g_first; listener; listener = listener->next_)
    listener->OnClockStepped();
}

}  // namespace Platform
