/*
 * Implements the variable-length prefixes of archive strings and arrays, which put a marker before
 * a wider length, and the binary file output used by the writers.
 */
#include "tools/datagen/byte_builder.h"

#include <fstream>

namespace datagen {

ByteBuilder& ByteBuilder::ArchiveString(const std::string& text) {
  std::size_t n = text.size();
  // 0xFF is the marker, so 254 is the longest one-byte length; 300 becomes FF 2C 01.
  if (n < 0xFF) {
    Le<std::uint8_t>(static_cast<std::uint8_t>(n));
  } else if (n < 0xFFFE) {
    Le<std::uint8_t>(0xFF).Le<std::uint16_t>(static_cast<std::uint16_t>(n));
  } else {
    Le<std::uint8_t>(0xFF).Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(static_cast<std::uint32_t>(n));
  }
  bytes_ += text;
  return *this;
}

ByteBuilder& ByteBuilder::ArrayCount(std::uint32_t count) {
  if (count < 0xFFFF) return Le<std::uint16_t>(static_cast<std::uint16_t>(count));
  return Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(count);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first lets a buffered write error show in the result, as a failed open does.
  return static_cast<bool>(out.flush());
}

}  // namespace datagen
