// A fuzz target without libFuzzer: every file named on the command line, or
// found below a named folder, is passed to the target once, in name order.
// The test suite runs each target over its corpus this way, so the ordinary
// build and the sanitizer build replay every seed and every input that a long
// fuzz run kept; an input that once crashed a reader stays in the corpus as
// its regression test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool CollectInputs(const std::filesystem::path& path, std::vector<std::filesystem::path>& inputs) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    inputs.push_back(path);
    return true;
  }
  if (!std::filesystem::is_directory(path, ec)) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) inputs.push_back(it->path());
  }
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) {
      std::fprintf(stderr, "cannot read the corpus %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...  (no inputs found)\n", argv[0]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    std::string bytes = testsupport::ReadFileBytes(path.string());
    // A copy of exactly the input's size, so the sanitizers see reads past its end.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    static const std::uint8_t kNoByte = 0;  // libFuzzer passes a valid pointer for empty inputs too
    LLVMFuzzerTestOneInput(data.empty() ? &kNoByte : data.data(), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
