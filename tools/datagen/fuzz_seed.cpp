#include "tools/datagen/fuzz_seed.h"

#include <cstdint>
#include <stdexcept>

namespace datagen {

std::string PackChainSeed(const std::vector<std::string>& files) {
  if (files.empty() || files.size() > 3) throw std::invalid_argument("a seed packs one to three files");
  std::string seed(1, static_cast<char>(files.size() - 1));
  std::string body;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string f = files[i];
    if (i + 1 < files.size()) {
      // Cut offsets count 16-byte units; the padding after the last record is
      // never read.
      f.resize((f.size() + 15) / 16 * 16, '\0');
      std::size_t units = f.size() / 16;
      if (units > 0xFFFF) throw std::invalid_argument("file too large for a seed");
      seed += static_cast<char>(units & 0xFF);
      seed += static_cast<char>(units >> 8);
    }
    body += f;
  }
  return seed + body;
}

}  // namespace datagen
