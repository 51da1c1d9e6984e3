#pragma once
// Commands of the `datagen` program. Each format's writer adds its commands
// from its own source in tools/commands/ with a static Registrar.

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace datagen {

struct Command {
  std::string usage;  // arguments, for the help text
  std::function<int(const std::vector<std::string>& args)> run;
};

std::map<std::string, Command>& Commands();

struct Registrar {
  Registrar(const std::string& name, Command command) { Commands()[name] = std::move(command); }
};

// Parses a non-negative decimal number; throws std::invalid_argument when the
// text is not one.
long ParseCount(const std::string& text);

}  // namespace datagen
