#include "platform/message_box.h"

#include <windows.h>

#include <cstdio>

#include "platform/terminal.h"
#include "platform/win32_support.h"

namespace platform {
namespace {

// Standard error leads somewhere: a console, a file or a pipe.
bool HasStandardError(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void WriteLine(HANDLE err, const std::string& text) {
  if (StandardErrorIsTerminal()) {
    // A console shows wide characters; UTF-8 bytes would come out garbled.
    std::wstring wide = win32::Widen(text);
    DWORD written = 0;
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

UINT IconFlag(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information: return MB_ICONINFORMATION;
    case BoxIcon::Warning: return MB_ICONWARNING;
    case BoxIcon::Question: return MB_ICONQUESTION;
    case BoxIcon::Error: return MB_ICONERROR;
  }
  return 0;
}

}  // namespace

BoxAnswer SystemMessageBox(const MessageBoxRequest& box) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (HasStandardError(err)) {
    std::string line = box.caption.empty() ? box.text : box.caption + ": " + box.text;
    if (box.buttons == BoxButtons::Ok) {
      WriteLine(err, line + "\n");
      return BoxAnswer::Ok;
    }
    // A question: ask when a person sits at the console, else take Yes,
    // which loses nothing (the whole chain is converted).
    if (!StandardInputIsTerminal() || !StandardErrorIsTerminal()) {
      WriteLine(err, line + " [answered Yes]\n");
      return BoxAnswer::Yes;
    }
    WriteLine(err, line + " [Y/n] ");
    wchar_t reply[64] = {};
    DWORD got = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), reply, 63, &got, nullptr) || got == 0) return BoxAnswer::Yes;
    return (reply[0] == L'n' || reply[0] == L'N') ? BoxAnswer::No : BoxAnswer::Yes;
  }
  // Started from another program's window: a real box, modal for the task.
  // user32 is loaded only now, so that a run without a box never pays for it.
  UINT flags = MB_TASKMODAL | MB_SETFOREGROUND | IconFlag(box.icon) |
               (box.buttons == BoxButtons::YesNo ? MB_YESNO : MB_OK);
  int answer = 0;
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    if (FARPROC found = GetProcAddress(user32, "MessageBoxW")) {
      auto messageBox = reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void (*)()>(found));
      answer = messageBox(nullptr, win32::Widen(box.text).c_str(), win32::Widen(box.caption).c_str(), flags);
    }
  }
  if (box.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  if (answer == 0) return BoxAnswer::Yes;  // no window can be shown here
  return answer == IDYES ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace platform
