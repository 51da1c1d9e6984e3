#pragma once
// A cursor over bytes already in memory (a header block, a fixed record part).
// Every field of a layout is read through it, so no layout code does its own
// bounds arithmetic. A read past the end yields zeros and makes the cursor
// fail; the caller checks ok() once after a run of reads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <algorithm>
#include <bit>

namespace datafile {

class ByteCursor {
 public:
  ByteCursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return offset_; }
  // Moves to an absolute offset of the layout.
  ByteCursor& At(std::size_t offset) {
    if (offset > size_) ok_ = false; else offset_ = offset;
    return *this;
  }

  std::uint8_t U8() { return Le<std::uint8_t>(); }
  std::uint16_t U16() { return Le<std::uint16_t>(); }
  std::int16_t I16() { return static_cast<std::int16_t>(Le<std::uint16_t>()); }
  std::uint32_t U32() { return Le<std::uint32_t>(); }
  std::int32_t I32() { return static_cast<std::int32_t>(Le<std::uint32_t>()); }
  double F64() {
    std::uint64_t bits = Le<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // An 8-bit text in a fixed-width field: it ends at its first NUL byte, or
  // at the field's end when the field holds none.
  std::string Text(std::size_t width) {
    std::string text;
    TextInto(text, width);
    return text;
  }
  // The same into `text`, whose memory is reused (a record's field read
  // record after record); empty when the field does not fit.
  void TextInto(std::string& text, std::size_t width) {
    if (!Fits(width)) {
      text.clear();
      return;
    }
    const char* p = reinterpret_cast<const char*>(data_ + offset_);
    const void* nul = std::memchr(p, 0, width);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : width;
    offset_ += width;
    text.assign(p, len);
  }
  void Skip(std::size_t n) {
    if (Fits(n)) offset_ += n;
  }

 private:
  bool Fits(std::size_t n) {
    if (!ok_ || n > size_ - offset_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  template <class T>
  T Le() {
    if (!Fits(sizeof(T))) return T{};
    static_assert(std::endian::native == std::endian::little, "the platforms served are little-endian");
    T v;
    std::memcpy(&v, data_ + offset_, sizeof v);
    offset_ += sizeof(T);
    return v;
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

// Writes little-endian fields into a byte buffer at fixed offsets (the
// in-place rewrite of a sample header, and the test writer of data files).
class ByteWriter {
 public:
  explicit ByteWriter(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  void Put(std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset > size_ || sizeof(T) > size_ - offset) return;
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the platforms served are little-endian
    std::memcpy(data_ + offset, bytes, sizeof(T));
  }
  void PutText(std::size_t offset, const std::string& text, std::size_t width) {
    if (offset > size_ || width > size_ - offset) return;
    std::memset(data_ + offset, 0, width);
    std::memcpy(data_ + offset, text.data(), std::min(text.size(), width));
  }

 private:
  unsigned char* data_;
  std::size_t size_;
};

}  // namespace datafile
