#pragma once

#include <functional>

// Running the framework's console event loop in a test, so that posted events are handled and
// countdowns elapse. Every wait is bounded. GUI (main) thread only.
namespace TestSupport {

// Handles posted events and elapsed timers until `done` holds or `maxMs` real milliseconds
// have passed; returns whether `done` held.
bool RunUntil(const std::function<bool()>& done, long maxMs = 5000);

// Handles what is posted now and whatever that posts in turn, until nothing is left.
void RunPending();

// Tests only: tells the loop's clock watch that the wall clock was set (without setting it); the
// clock-step listeners hear of it from the event loop, as of a real step.
void InjectClockStep();

// Destroys the loop; the test main calls it before the framework is shut down.
void DestroyEventLoop();

}  // namespace TestSupport
