#pragma once

namespace ToolApp {

// Makes what the programs print the same bytes on every system: UTF-8, lines ending in "\n"
// (on Windows the C library would write "\r\n" and the console would read the text in its own
// code page). Call first thing in main, before anything is printed.
void PrepareStandardStreams();

}  // namespace ToolApp
