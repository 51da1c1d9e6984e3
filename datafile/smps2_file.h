#pragma once
// Mobility sizer data files (".S82"): the ".S80" samples in an extended
// format. Version 268 widens the header block to 792 bytes (instrument
// identification) and the fixed record part to 1200 bytes (raw-data rate,
// phase durations, humidity, purge time), and stores a dead time per raw-data
// bin after the counts. Files of versions 262, 263 and 266 are read in their
// ".S80" layouts and converted into the 1200-byte layout in memory.
//
// This reader never writes to its files.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/smps_headers.h"

namespace datafile {

class Smps2File : public SmpsReaderBase<Smps2FileHeader, Smps2SampleHeader> {
 public:
  static constexpr const char* kSignature = kSmpsSignature;
  static constexpr const char* kHeaderUnreadableText =
      "Unexpected error opening file. Unable to read the file header information.";

  Smps2File();

  const std::vector<std::uint32_t>& GetDeadTimes() const { return deadTimes_; }
  std::uint16_t GetDataRate() const { return sample_.dataRate; }
  std::uint32_t GetPhaseDuration1() const { return sample_.phaseDurations[0]; }
  std::uint32_t GetPhaseDuration2() const { return sample_.phaseDurations[1]; }
  std::uint32_t GetPhaseDuration3() const { return sample_.phaseDurations[2]; }
  std::uint32_t GetPhaseDuration4() const { return sample_.phaseDurations[3]; }
  std::uint32_t GetPurgeTime() const { return sample_.purgeTime; }
  double GetRelativeHumidity() const { return sample_.relativeHumidity; }
  double GetTubeLength() const { return header_.tubeLength; }
  double GetDelayTimeAdjust() const { return header_.delayTimeAdjust; }
  std::int32_t GetNeutralizerModel() const { return header_.neutralizerModel; }
  std::string GetClassifierSerial() const { return header_.classifierSerial; }
  std::string GetDmaSerial() const { return header_.dmaSerial; }
  std::string GetDetectorSerial() const { return header_.detectorSerial; }
  std::string GetNeutralizerSerial() const { return header_.neutralizerSerial; }
  std::string GetSoftwareVersion() const { return header_.softwareVersion; }

 protected:
  bool ReadHeaderBlock() override;
  bool AcceptHeaderBlock() override;
  bool ReadFixedPart() override;
  bool ReadVariablePart() override;
  std::uint32_t FixedPartFileSize() const override;
  bool BeginIndexingFile() override;

 private:
  void RefuseUnreadableHeader();

  std::vector<std::uint32_t> deadTimes_;
  std::vector<std::uint32_t> deadTimesRead_;  // the dead times of the record being read
};

}  // namespace datafile
