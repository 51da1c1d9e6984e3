#pragma once
// Scanning mobility sizer files (".N10") as the instrument's own manager
// software records them: a 704-byte header block, then one record per sample
// with a 408-byte fixed part (settings and state) and a variable part with
// the particle concentrations of the size channels.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"

namespace datafile {

// Header block, 704 bytes from file offset 70.
struct DvmFileHeader {
  static constexpr std::size_t kSize = 704;
  std::uint32_t formatVersion = 0;
  std::string instrumentName;
  std::string serialNumber;
  std::string lastCalibrated;
  std::string previousFile;
  std::string nextFile;
  std::uint32_t creationTime = 0;
  std::uint8_t secondArrayFlag = 0;
  std::uint32_t recordCount = 0;

  void Decode(const unsigned char* block);
};

// Fixed record part, 408 bytes. Unlike the other formats, the record length
// is the second field, after the record stamp.
struct DvmRecordHeader {
  static constexpr std::size_t kSize = 408;
  std::int32_t recordStamp = 0;
  std::int32_t recordLength = 0;
  std::string firmwareVersion;
  std::int16_t dateWord1 = 0, dateWord2 = 0, dateWord3 = 0;
  std::int16_t hour = 0, minute = 0, second = 0;
  std::uint32_t statusWord = 0;
  double density = 0;

  void Decode(const unsigned char* part);
};

class DvmFile : public DataFile {
 public:
  static constexpr const char* kSignature =
      "Drevalle SMPS (C) QRB Inc 2011-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";
  static constexpr std::uint32_t kFormatVersion = 258;
  // The point count a record's variable part opens with must lie in this range.
  static constexpr std::uint16_t kMinPointCount = 13;
  static constexpr std::uint16_t kMaxPointCount = 43200;

  DvmFile();

  // Header of the file that holds the current record.
  const DvmFileHeader& Header() const { return header_; }
  const std::string& GetSerialNumber() const { return header_.serialNumber; }
  const std::string& GetLastCalibrated() const { return header_.lastCalibrated; }
  // True when the header of the chain's first file has a non-zero
  // second-array flag.
  bool HasSecondArray() const { return firstFileSecondArrayFlag_ != 0; }

  // The current record.
  const DvmRecordHeader& Record() const { return record_; }
  const std::string& GetFirmwareVersion() const { return record_.firmwareVersion; }
  std::int16_t GetDateWord1() const { return record_.dateWord1; }
  std::int16_t GetDateWord2() const { return record_.dateWord2; }
  std::int16_t GetDateWord3() const { return record_.dateWord3; }
  std::int16_t GetHour() const { return record_.hour; }
  std::int16_t GetMinute() const { return record_.minute; }
  std::int16_t GetSecond() const { return record_.second; }
  std::uint32_t GetStatusWord() const { return record_.statusWord; }
  double GetDensity() const { return record_.density; }
  // Concentrations per size channel, channel 0 first; as many as the
  // record's array holds (empty when its variable part could not be read).
  const std::vector<double>& GetChannelValues() const { return channelValues_; }
  // The second value array, read only from files whose flag is exactly 1.
  const std::vector<std::uint32_t>& GetSecondValues() const { return secondValues_; }

  static constexpr const char* kRecordHeaderError = "An error occurred reading the sample record header.";
  static constexpr const char* kSampleDataError = "An error occurred reading the sample data.";

 protected:
  bool AcceptHeaderBlock() override;
  bool ReadFixedPart() override;
  bool ReadIndexPart() override;
  bool ReadVariablePart() override;
  std::uint32_t HeaderRecordCount() const override { return header_.recordCount; }
  std::string HeaderPreviousName() const override { return header_.previousFile; }
  std::string HeaderNextName() const override { return header_.nextFile; }
  std::uint32_t FixedRecordLength() const override { return static_cast<std::uint32_t>(record_.recordLength); }
  std::uint32_t FixedPartFileSize() const override { return DvmRecordHeader::kSize; }
  bool BeginIndexingFile() override;
  void OnSelectFailed(SelectFailure what) override;

 private:
  DvmFileHeader header_;
  DvmRecordHeader record_;
  std::vector<double> channelValues_;
  std::vector<std::uint32_t> secondValues_;
  std::uint8_t firstFileSecondArrayFlag_ = 0;
};

}  // namespace datafile
