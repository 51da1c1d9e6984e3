#pragma once
// Shared pieces of the fuzz targets: a scratch folder in memory, message
// boxes that are only counted, and the split of one input into a file chain.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzsupport {

// The input of a target that builds its values from the bytes in turn; past
// the end every byte reads as 0.
class ByteInput {
 public:
  ByteInput(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
  // The next eight bytes as a double: any value, infinities and NaNs included.
  double AnyDouble() {
    std::uint8_t raw[8];
    for (auto& r : raw) r = U8();
    double v = 0;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }
  bool Empty() const { return n_ == 0; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// A per-process scratch folder (in /dev/shm when it exists), removed when the
// process exits normally.
const std::string& ScratchFolder();
void RemoveScratchFolder();

// Installs a message-box handler that answers every box without a terminal
// (questions get Yes or No by turns). Safe to call repeatedly.
void QuietMessageBoxes();

// Writes the input as data files named <stem>_1<ext>, <stem>_2<ext>, ...:
// the first byte chooses one, two or three files, and the files are cut at
// offsets taken from the next bytes. Returns the paths, first file first.
std::vector<std::string> WriteChainFiles(const std::uint8_t* data, std::size_t size, const std::string& stem,
                                         const std::string& ext);
// The same in `folder`.
std::vector<std::string> WriteChainFilesIn(const std::string& folder, const std::uint8_t* data, std::size_t size,
                                           const std::string& stem, const std::string& ext);
// The file of the chain a target opens: chosen by the second byte.
std::size_t ChosenChainFile(const std::uint8_t* data, std::size_t size, std::size_t files);

}  // namespace fuzzsupport
