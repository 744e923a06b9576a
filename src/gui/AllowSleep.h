#pragma once

// Tells the operating system whether the computer may go to sleep: false from the press of
// Update, true again after the verified end of the update. The display may always blank.
// GUI thread; blocks briefly while the request reaches the system (at most a few seconds when
// the system's session manager does not answer). Does nothing where the system offers no way.
void AllowSleep(bool allow);
