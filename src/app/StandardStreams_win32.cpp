#include "app/StandardStreams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace ToolApp {

void PrepareStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console window shows the bytes in its output code page; without a console (a window
    // program, or output to a file or pipe) this does nothing.
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace ToolApp
