// numera PLUGIN NOUT INPUT1 [INPUT2 ...]
//
// Loads a plug-in, reads the inputs from Matrix Market files, calls the
// plug-in's entry asking for NOUT outputs, and writes every output it stored
// (slot 0 also when NOUT is 0) to standard output as Matrix Market arrays.
//
// "numera --help" prints the usage.
//
// Exit status: 0 done; 1 the plug-in reported an error ("IDENTIFIER: TEXT" on
// standard error, nothing on standard output); 2 a usage error, a file that
// cannot be read or is not a valid Matrix Market file, a plug-in that cannot
// be loaded, or output that cannot be written.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "numera/matrix_market.h"
#include "numera/numera_host.h"
#include "platform/command_line.h"

namespace {

constexpr int kMaxOutputs = 4096;

const char kUsage[] =
    "usage: numera PLUGIN NOUT INPUT1 [INPUT2 ...]\n"
    "  PLUGIN  path of the plug-in (shared library exporting hpxFunction)\n"
    "  NOUT    number of outputs to ask for (0 to 4096)\n"
    "  INPUTn  Matrix Market files, one per input\n";

int UsageError(const std::string& why) {
  std::fprintf(stderr, "numera: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool ParseOutputCount(const char* text, int* value) {
  if (*text == '\0' || std::strlen(text) > 9) return false;
  long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v > kMaxOutputs) return false;
  *value = static_cast<int>(v);
  return true;
}

// False with the system's reason in `why` when standard output does not
// take all of `text` (a full disk, a file size limit).
bool WriteAll(const std::string& text, std::string* why) {
  errno = 0;
  if ((text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) &&
      std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return true;
  }
  *why = errno != 0 ? std::strerror(errno) : "the write failed";
  return false;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
  platform::ProgramArguments args(rawArgc, rawArgv);
  const int argc = args.Count();
  const char* const* argv = args.Values();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (argc < 4) return UsageError(argc < 2 ? "no plug-in given" : argc < 3 ? "no NOUT given" : "no input given");
  int nOutputs = 0;
  if (!ParseOutputCount(argv[2], &nOutputs)) {
    return UsageError("NOUT must be a whole number from 0 to " + std::to_string(kMaxOutputs) + ", not \"" +
                      argv[2] + "\"");
  }

  std::vector<numera::ArrayPtr> inputs;
  for (int i = 3; i < argc; ++i) {
    std::string error;
    numera::ArrayPtr a = numera::ReadMatrixMarketFile(argv[i], &error);
    if (!a) {
      std::fprintf(stderr, "numera: %s: %s\n", argv[i], error.c_str());
      return 2;
    }
    inputs.push_back(std::move(a));
  }

  char reason[1024];
  numeraPlugin* plugin = numeraLoadPlugin(argv[1], reason, sizeof reason);
  if (plugin == nullptr) {
    std::fprintf(stderr, "numera: cannot load the plug-in %s: %s\n", argv[1], reason);
    return 2;
  }

  std::vector<const hvArray*> in;
  for (auto& a : inputs) in.push_back(a.get());
  std::vector<hvArray*> slots(static_cast<std::size_t>(nOutputs > 0 ? nOutputs : 1), nullptr);
  numeraError error;
  int failed = numeraCall(numeraPluginEntry(plugin), nOutputs, slots.data(), static_cast<int>(in.size()),
                          in.data(), &error);
  std::vector<numera::ArrayPtr> outputs;
  for (hvArray* a : slots) outputs.emplace_back(a);
  if (failed) {
    std::fprintf(stderr, "%s: %s\n", error.identifier, error.text);
    numeraUnloadPlugin(plugin);
    return 1;
  }

  std::string text;
  for (auto& a : outputs) {
    if (!a) continue;
    std::string why;
    if (!numera::AppendMatrixMarketArray(text, a.get(), &why)) {
      std::fprintf(stderr, "numera: %s\n", why.c_str());
      outputs.clear();
      numeraUnloadPlugin(plugin);
      return 2;
    }
  }
  outputs.clear();
  inputs.clear();
  numeraUnloadPlugin(plugin);
  if (std::string why; !WriteAll(text, &why)) {
    std::fprintf(stderr, "numera: cannot write to standard output: %s\n", why.c_str());
    return 2;
  }
  return 0;
}
