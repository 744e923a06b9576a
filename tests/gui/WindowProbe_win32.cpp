// window-probe.exe: what the window program shows, read through Windows' own window calls, for
// the test of the window under wine (windows_window_test.sh).
//   window-probe.exe TITLE SECONDS TEXT...
//   window-probe.exe --close TITLE
//   window-probe.exe --click TITLE SECONDS LABEL
// Waits up to SECONDS for a top-level window titled TITLE whose controls show every TEXT and
// whose logo control holds a picture, and prints every text it finds; --close closes the window
// as its close box does; --click waits up to SECONDS for an enabled button labelled LABEL and
// presses it as a click does. Status 0 when everything was there, 1 when not, 2 on a usage
// error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Seen
{
    std::vector<std::wstring> texts;
    SIZE logo{0, 0};  // the largest picture a static control holds
};

std::wstring Widen(const char* text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

// A static control without text that the framework sized to a picture of its own drawing (a
// label without text, or a picture that did not load, has no such size).
bool IsDrawnPicture(HWND control)
{
    wchar_t kind[32] = L"";
    GetClassNameW(control, kind, static_cast<int>(std::size(kind)));
    RECT area{};
    return lstrcmpiW(kind, L"Static") == 0 && GetClientRect(control, &area) && area.right >= 32 && area.bottom >= 16;
}

BOOL CALLBACK OnChild(HWND child, LPARAM context)
{
    Seen& seen = *reinterpret_cast<Seen*>(context);
    wchar_t text[1024] = L"";
    GetWindowTextW(child, text, static_cast<int>(std::size(text)));
    if (text[0] != L'\0')
        seen.texts.emplace_back(text);
    // A static control showing a bitmap: the logo. The framework draws a picture with an alpha
    // channel itself instead of handing it to the control: then the control's size shows it.
    SIZE picture{0, 0};
    BITMAP info{};
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (bitmap != nullptr && GetObjectW(bitmap, sizeof info, &info) != 0) {
        picture = SIZE{info.bmWidth, info.bmHeight};
    } else if (text[0] == L'\0' && IsDrawnPicture(child)) {
        RECT area{};
        GetClientRect(child, &area);
        picture = SIZE{area.right, area.bottom};
    }
    if (picture.cx * picture.cy > seen.logo.cx * seen.logo.cy)
        seen.logo = picture;
    return TRUE;
}

bool Shows(const Seen& seen, const std::wstring& wanted)
{
    for (const std::wstring& text : seen.texts)
        if (text.find(wanted) != std::wstring::npos)
            return true;
    return false;
}

struct ButtonSearch
{
    std::wstring label;
    HWND found = nullptr;
};

BOOL CALLBACK FindButton(HWND child, LPARAM context)
{
    ButtonSearch& search = *reinterpret_cast<ButtonSearch*>(context);
    wchar_t className[64] = L"";
    wchar_t text[256] = L"";
    GetClassNameW(child, className, static_cast<int>(std::size(className)));
    GetWindowTextW(child, text, static_cast<int>(std::size(text)));
    std::wstring label;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'&')  // a mnemonic's mark
            label += *c;
    if (_wcsicmp(className, L"Button") == 0 && label == search.label && IsWindowEnabled(child) &&
        IsWindowVisible(child)) {
        search.found = child;
        return FALSE;
    }
    return TRUE;
}

// Presses the window's enabled button labelled `label` once it is there.
int Click(const std::wstring& title, int seconds, const std::wstring& label)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    do {
        if (HWND window = FindWindowW(nullptr, title.c_str())) {
            ButtonSearch search{label};
            EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr)
                return PostMessageW(search.found, BM_CLICK, 0, 0) ? 0 : 1;
        }
        Sleep(100);
    } while (static_cast<LONG>(deadline - GetTickCount()) > 0);
    std::printf("no enabled button \"%s\"\n", Narrow(label).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--click")
        return Click(Widen(argv[2]), std::atoi(argv[3]), Widen(argv[4]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: window-probe.exe TITLE SECONDS TEXT... | --close TITLE | --click TITLE SECONDS LABEL\n");
        return 2;
    }
    if (std::string(argv[1]) == "--close") {
        HWND window = FindWindowW(nullptr, Widen(argv[2]).c_str());
        return window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    const std::wstring title = Widen(argv[1]);
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atoi(argv[2])) * 1000;
    HWND window = nullptr;
    Seen seen;
    bool complete = false;
    while (!complete && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        Sleep(250);
        window = FindWindowW(nullptr, title.c_str());
        if (window == nullptr)
            continue;
        seen = Seen{};
        EnumChildWindows(window, OnChild, reinterpret_cast<LPARAM>(&seen));
        complete = seen.logo.cx > 0;
        for (int i = 3; i < argc; ++i)
            complete = complete && Shows(seen, Widen(argv[i]));
    }
    if (window == nullptr) {
        std::printf("no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    for (const std::wstring& text : seen.texts)
        std::printf("text: %s\n", Narrow(text).c_str());
    std::printf("logo: %ldx%ld\n", seen.logo.cx, seen.logo.cy);
    for (int i = 3; i < argc; ++i)
        if (!Shows(seen, Widen(argv[i])))
            std::printf("missing: %s\n", argv[i]);
    return complete ? 0 : 1;
}
