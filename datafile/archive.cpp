/*
 * Decodes little-endian integers, variable-length string prefixes and array counts from the file's
 * current position. The integer overloads share one byte-assembling template, and the string and
 * count readers build on them, widening the length field whenever a narrower one holds its escape
 * value. A failed read does not rewind the file.
 */
#include "datafile/archive.h"

namespace datafile {
namespace {

template <class T>
bool ReadRaw(platform::BinaryFile& file, T& value) {
  unsigned char b[sizeof(T)];
  if (file.Read(b, sizeof b) != sizeof b) {
    value = 0;
    return false;
  }
  T v = 0;
  // The lowest byte comes first whatever the host's byte order: 34 12 gives 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(b[i]) << (8 * i)));
  value = v;
  return true;
}

}  // namespace

bool ReadLe(platform::BinaryFile& f, std::uint16_t& v) { return ReadRaw(f, v); }
bool ReadLe(platform::BinaryFile& f, std::uint32_t& v) { return ReadRaw(f, v); }
bool ReadLe(platform::BinaryFile& f, std::uint64_t& v) { return ReadRaw(f, v); }
bool ReadLe(platform::BinaryFile& f, std::int32_t& v) {
  std::uint32_t u = 0;
  bool ok = ReadRaw(f, u);
  v = static_cast<std::int32_t>(u);
  return ok;
}

bool ReadArchiveString(platform::BinaryFile& file, std::string& text) {
  bool wide = false;
  std::uint8_t b = 0;
  std::uint16_t w = 0;
  std::uint64_t length = 0;
  if (file.Read(&b, 1) != 1) return false;
  if (b != 0xFF) {
    length = b;
  } else {
    if (!ReadLe(file, w)) return false;
    if (w == 0xFFFE) {
      // 16-bit characters; the length follows in the same encoding.
      wide = true;
      if (file.Read(&b, 1) != 1) return false;
      if (b != 0xFF) {
        length = b;
      } else if (!ReadLe(file, w)) {
        return false;
      }
    }
    // With the wide marker, b is now the second length byte: FF FE FF 05 leaves 5 and skips this
    // block, then 10 bytes are read.
    if (b == 0xFF) {
      if (w != 0xFFFF) {
        length = w;
      } else {
        std::uint32_t d = 0;
        if (!ReadLe(file, d)) return false;
        length = d;
        if (d == 0xFFFFFFFFu && !ReadLe(file, length)) return false;
      }
    }
  }
  std::uint64_t unit = wide ? 2 : 1;
  // Dividing the remaining bytes, not multiplying length, keeps a huge 64-bit length from
  // overflowing past the check. Until here and the read below succeed, text is untouched.
  if (length > file.Remaining() / unit) return false;
  std::string raw(static_cast<std::size_t>(length * unit), '\0');
  if (!raw.empty() && file.Read(raw.data(), raw.size()) != raw.size()) return false;
  if (!wide) {
    text.swap(raw);
    return true;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    unsigned code = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
    text += code <= 0xFF ? static_cast<char>(code) : '?';
  }
  return true;
}

bool ReadArrayCount(platform::BinaryFile& file, std::uint32_t& count) {
  std::uint16_t c16 = 0;
  if (!ReadLe(file, c16)) return false;
  if (c16 != 0xFFFF) {
    count = c16;
    return true;
  }
  // A count of 65535 itself needs this long form.
  return ReadLe(file, count);
}

}  // namespace datafile
