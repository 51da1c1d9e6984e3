#pragma once
// Output file of the CSV writers: text is built in a buffer and written in
// large pieces. Every failure (the file cannot be created, a write that does
// not take all bytes, a close that reports an error) is remembered, so a
// writer learns at the end whether its whole output reached the file.

#include <string>

#include "platform/binary_file.h"

namespace platform {

class TextOutputFile {
 public:
  TextOutputFile() = default;
  ~TextOutputFile();

  // Creates or truncates `path`. False when it cannot be created.
  bool Create(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }

  // The buffer to append text to; call Commit() after a line or a row.
  std::string& Buffer() { return buf_; }
  // Writes the buffer out once it has grown large.
  void Commit() {
    if (buf_.size() >= kFlushSize) Flush();
  }
  void Write(const std::string& text) {
    buf_ += text;
    Commit();
  }
  // Writes out the buffer and closes the file. True only when every byte
  // was written and the file closed cleanly.
  bool Close();
  // True when nothing has failed so far.
  bool Good() const { return good_; }

 private:
  static constexpr std::size_t kFlushSize = 1 << 17;
  void Flush();

  BinaryFile file_;
  std::string buf_;
  bool good_ = false;
};

}  // namespace platform
