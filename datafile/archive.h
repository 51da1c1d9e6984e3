#pragma once
// The encodings of the instrument software's archives, read straight from a
// data file: length-prefixed texts (archive strings) and count-prefixed
// number arrays (serialised arrays). Every count is checked against the bytes
// left in the file before anything is allocated, so a damaged count fails the
// read instead of reserving memory the file cannot fill.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/binary_file.h"

namespace datafile {

// Reads little-endian numbers; false on a short read (the value is then 0).
bool ReadLe(platform::BinaryFile& file, std::uint16_t& value);
bool ReadLe(platform::BinaryFile& file, std::uint32_t& value);
bool ReadLe(platform::BinaryFile& file, std::int32_t& value);
bool ReadLe(platform::BinaryFile& file, std::uint64_t& value);

// Reads an archive string: one length byte below 0xFF; or 0xFF and a 16-bit
// length; or 0xFF, 0xFFFF and a 32-bit length (0xFFFFFFFF: then a 64-bit
// length). The marker 0xFF 0xFFFE ahead of the length announces 16-bit
// characters, which are narrowed to 8 bits (a code unit above 0xFF becomes
// "?"). False when the text is cut short or longer than the file.
bool ReadArchiveString(platform::BinaryFile& file, std::string& text);

// Reads the count of a serialised array: 16-bit, or 0xFFFF and a 32-bit count.
bool ReadArrayCount(platform::BinaryFile& file, std::uint32_t& count);

// Reads a serialised array of little-endian elements into `values`,
// replacing what it held (and reusing its memory: a reader that loads one
// record after another allocates nothing per record). When the count is
// damaged (more values than the file holds) `values` keeps its contents; when
// the file ends early all the same (it shrank while open), `values` is empty.
template <class T>
bool ReadSerialisedArray(platform::BinaryFile& file, std::vector<T>& values) {
  static_assert(std::is_arithmetic_v<T>);
  std::uint32_t count = 0;
  if (!ReadArrayCount(file, count)) return false;
  if (count > file.Remaining() / sizeof(T)) return false;
  values.resize(count);
  if (count != 0 && file.Read(values.data(), count * sizeof(T)) != count * sizeof(T)) {
    values.clear();
    return false;
  }
  return true;  // the platforms served are little-endian
}

// Moves past a serialised array of elements of `T` without reading its
// values: false where ReadSerialisedArray fails for its count (cut short, or
// more values than the file holds).
template <class T>
bool SkipSerialisedArray(platform::BinaryFile& file) {
  static_assert(std::is_arithmetic_v<T>);
  std::uint32_t count = 0;
  if (!ReadArrayCount(file, count)) return false;
  if (count > file.Remaining() / sizeof(T)) return false;
  return file.Seek(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(T)), platform::SeekFrom::Current);
}

}  // namespace datafile
