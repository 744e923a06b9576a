#include "cli/TerminalWidth.h"

#include <windows.h>

namespace Cli::TerminalWidth {

namespace {

// A console tells of no resize: the width last seen, compared with the width now.
int g_lastColumns = 0;

}  // namespace

int Columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void Watch()
{
    g_lastColumns = Columns();
}

void Unwatch() {}

bool TakeChange()
{
    const int columns = Columns();
    if (columns == g_lastColumns)
        return false;
    g_lastColumns = columns;
    return true;
}

}  // namespace Cli::TerminalWidth
