#pragma once
// Windows only: the system objects behind the platform's classes, for the driver backend
// (driver/InstrumentDriver_win32.cpp), which hands them to the system's device calls.
// Includes <windows.h>; nothing above platform/ and driver/ may include this header.
#include <windows.h>

namespace Platform {

class CCompletionPort;
class COverlapped;
class CSyncEvent;

class CNativeAccess {
 public:
  // The port's handle, for CreateIoCompletionPort(device, port, key, 0). Owned by the port.
  static HANDLE Port(const CCompletionPort& port);
  // The event's handle, for the driver's event registration. Owned by the event.
  static HANDLE Event(const CSyncEvent& event);
  // The system record inside the record, for ReadFile/WriteFile/GetOverlappedResult. It
  // carries an event of its own (hEvent) that the system sets on completion; do not change it.
  static OVERLAPPED* Record(COverlapped& overlapped);
  // The record a system record belongs to; null for one that is not inside a COverlapped.
  static COverlapped* FromRecord(OVERLAPPED* record);
};

}  // namespace Platform
