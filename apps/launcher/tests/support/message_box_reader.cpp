// Finds the message box titled by the first argument, within the seconds of the second, prints the
// text it shows (UTF-8) and presses its OK button. Exits 1 when no such box appeared in time. The
// end-to-end test runs it beside a launcher that cannot make its window, as a user would read the
// box: the window the system shows, not anything the launcher says about it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <windows.h>

namespace {

// The dialog class of message boxes, and the id of the control that holds their text.
constexpr const wchar_t* kDialogClass = L"#32770";
constexpr int kTextControl = 0xFFFF;

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The title as given (ASCII here; the system's code page would do for anything else).
std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size);
  out.resize(out.empty() ? 0 : out.size() - 1);
  return out;
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: message_box_reader TITLE SECONDS\n", stderr);
    return 2;
  }
  const std::wstring title = wide(argv[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
  while (std::chrono::steady_clock::now() < deadline) {
    if (const HWND box = FindWindowW(kDialogClass, title.c_str()); box != nullptr) {
      if (const HWND text = GetDlgItem(box, kTextControl); text != nullptr) {
        std::printf("%s\n", utf8(window_text(text)).c_str());
        std::fflush(stdout);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fputs("no message box appeared\n", stderr);
  return 1;
}
