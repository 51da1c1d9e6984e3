// Writes every input of a reader's fuzz corpus as the file chain its fuzz
// target makes of it, so that another front end to the readers (the Python
// package's tests) replays the same corpus:
//   corpus_chains OUT_FOLDER EXTENSION CORPUS_FOLDER
// Input n (in name order) becomes OUT_FOLDER/<n>/chain_1<EXTENSION>, ...; one
// line per input on standard output names the file the target opens.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER EXTENSION CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[3], ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) inputs.push_back(it->path());
  }
  if (ec || inputs.empty()) {
    std::fprintf(stderr, "cannot read the corpus %s\n", argv[3]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const std::string folder = std::string(argv[1]) + "/" + std::to_string(n);
    std::filesystem::create_directories(folder);
    const std::string bytes = testsupport::ReadFileBytes(inputs[n].string());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto paths = fuzzsupport::WriteChainFilesIn(folder, data, bytes.size(), "chain", argv[2]);
    std::printf("%s\n", paths[fuzzsupport::ChosenChainFile(data, bytes.size(), paths.size())].c_str());
  }
  return 0;
}
