#pragma once
// Mobility sizer data files (".S80"): one record per DMA voltage scan, with
// its settings in a fixed record part (three layouts, by format version) and
// the counts of each 0.1 s time bin in the variable part.
//
// Selecting a sample whose delay time is not marked fixed recomputes the
// delay time from the classifier and counter models. A version-266 file is
// brought up to date in place: the sample's 504-byte header is rewritten at
// its record offset, with nothing but the delay time changed, and only
// through a handle that has write access.

#include <cstdint>

#include "datafile/smps_headers.h"

namespace datafile {

class SmpsFile : public SmpsReaderBase<SmpsFileHeader, SmpsSampleHeader> {
 public:
  static constexpr const char* kSignature = kSmpsSignature;

  SmpsFile();

 protected:
  bool AcceptHeaderBlock() override;
  bool ReadFixedPart() override;
  bool ReadVariablePart() override;
  std::uint32_t FixedPartFileSize() const override;
  void OnFixedPartLoaded(std::uint32_t n, const RecordIndexEntry& entry) override;

 private:
  // False when the header could not be rewritten.
  bool WriteBackSampleHeader(std::uint32_t recordOffset);

  bool writeBackFailureShown_ = false;  // the failure is told once per reader
};

}  // namespace datafile
