// datagen: writes data files of the instrument formats for the examples, the
// benchmarks and by hand.
//   datagen COMMAND ARGS...      (datagen with no command lists them)

#include <cstdio>
#include <exception>

#include "tools/commands/command.h"

namespace datagen {

std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

long ParseCount(const std::string& text) {
  std::size_t used = 0;
  long v = std::stol(text, &used);
  if (used != text.size() || v < 0) throw std::invalid_argument("not a count: " + text);
  return v;
}

}  // namespace datagen

int main(int argc, char** argv) {
  auto& commands = datagen::Commands();
  if (argc < 2 || !commands.count(argv[1])) {
    std::fprintf(stderr, "usage: datagen COMMAND ARGS...\ncommands:\n");
    for (auto& [name, c] : commands) std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage.c_str());
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return commands[argv[1]].run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "datagen: %s\n", e.what());
    return 2;
  }
}
