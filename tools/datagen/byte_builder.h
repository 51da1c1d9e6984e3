#pragma once
// Building blocks of the test-data writer: little-endian fields, archive
// strings, serialised arrays and fixed-width texts appended to a byte string.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace datagen {

class ByteBuilder {
 public:
  template <class T>
  ByteBuilder& Le(T value) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    bytes_.append(reinterpret_cast<const char*>(b), sizeof(T));
    return *this;
  }
  ByteBuilder& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  ByteBuilder& Zeros(std::size_t n) {
    bytes_.append(n, '\0');
    return *this;
  }
  // A text in a fixed-width field, NUL-padded (no NUL when it fills the field).
  ByteBuilder& Text(const std::string& text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    bytes_ += field;
    return *this;
  }
  // An 8-bit archive string in its shortest length form.
  ByteBuilder& ArchiveString(const std::string& text);
  // A serialised array: 16-bit count, or 0xFFFF and a 32-bit count.
  template <class T>
  ByteBuilder& Array(const std::vector<T>& values) {
    ArrayCount(static_cast<std::uint32_t>(values.size()));
    for (const T& v : values) Le(v);
    return *this;
  }
  ByteBuilder& ArrayCount(std::uint32_t count);

  // Overwrites a little-endian field at `offset` of what was built so far.
  template <class T>
  void Patch(std::size_t offset, T value) {
    if (offset + sizeof(T) > bytes_.size()) return;
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
  }
  // Overwrites a fixed-width text field at `offset`, NUL-padded.
  void PatchText(std::size_t offset, const std::string& text, std::size_t width) {
    if (offset + width > bytes_.size()) return;
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    bytes_.replace(offset, width, field);
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Writes `bytes` to `path`; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace datagen
