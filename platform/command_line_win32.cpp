#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32_support.h"

namespace platform {

ProgramArguments::ProgramArguments(int argc, const char* const* argv) {
  // The C runtime's argv holds ANSI code page texts, which lose every
  // character outside that code page; the wide command line keeps them.
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide != nullptr && wideCount == argc) {
    for (int i = 0; i < wideCount; ++i) texts_.push_back(win32::Narrow(wide[i], wcslen(wide[i])));
  } else {
    for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] ? argv[i] : "");
  }
  if (wide != nullptr) LocalFree(wide);
  for (const auto& t : texts_) pointers_.push_back(t.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace platform
