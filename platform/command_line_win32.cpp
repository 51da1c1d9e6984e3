#include "platform/command_line.h"

#include <windows.h>

#include "platform/win32_support.h"

// The C runtime's wide-character argument splitter (msvcrt), which splits
// the command line by the same rules as main's argv.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      int* startupInfo);

namespace platform {

ProgramArguments::ProgramArguments(int argc, const char* const* argv) {
  // The C runtime's argv holds ANSI code page texts, which lose every
  // character outside that code page; its wide argv keeps them. (The shell's
  // CommandLineToArgvW would do as well, but shell32 brings user32 into
  // every start.)
  int wideCount = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int newMode = 0;
  if (__wgetmainargs(&wideCount, &wide, &environment, 0, &newMode) == 0 && wide != nullptr && wideCount == argc) {
    for (int i = 0; i < wideCount; ++i) texts_.push_back(win32::Narrow(wide[i], wcslen(wide[i])));
  } else {
    for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] ? argv[i] : "");
  }
  for (const auto& t : texts_) pointers_.push_back(t.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace platform
