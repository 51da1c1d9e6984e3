#include "platform/text_output.h"

namespace platform {

TextOutputFile::~TextOutputFile() {
  if (file_.IsOpen()) Close();
}

bool TextOutputFile::Create(const std::string& path) {
  buf_.clear();
  // Room for a full piece and the row that fills it, so the buffer is not
  // copied as it grows (room never written costs no memory).
  buf_.reserve(2 * kFlushSize);
  good_ = file_.Open(path, OpenMode::Create);
  return good_;
}

void TextOutputFile::Flush() {
  if (!buf_.empty() && good_ && !file_.Write(buf_.data(), buf_.size())) good_ = false;
  buf_.clear();
}

bool TextOutputFile::Close() {
  if (!file_.IsOpen()) {
    buf_.clear();
    return false;
  }
  Flush();
  if (!file_.Close()) good_ = false;
  return good_;
}

}  // namespace platform
