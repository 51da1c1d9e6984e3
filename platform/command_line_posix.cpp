#include "platform/command_line.h"

namespace platform {

ProgramArguments::ProgramArguments(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] ? argv[i] : "");
  for (const auto& t : texts_) pointers_.push_back(t.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace platform
