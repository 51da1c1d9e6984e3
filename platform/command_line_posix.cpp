#include "platform/command_line.h"

#include <signal.h>

namespace platform {

ProgramArguments::ProgramArguments(int argc, const char* const* argv) {
  // A write past the file size limit (ulimit -f) fails with EFBIG, which the
  // program reports as any failed write, instead of stopping the program
  // before it can say so.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] ? argv[i] : "");
  for (const auto& t : texts_) pointers_.push_back(t.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace platform
