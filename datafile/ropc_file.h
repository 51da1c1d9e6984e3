#pragma once
// Optical particle sizer data files (".O30"): a header block with the
// instrument's settings and size channel boundaries, then one record per
// sample with its time, ambient readings, status and counts per channel.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"

namespace datafile {

// Header block, 9112 bytes from file offset 60. Fields the converter does not
// interpret are carried in the raw block only.
struct RopcFileHeader {
  static constexpr std::size_t kSize = 9112;
  static constexpr int kTableEntries = 500;
  std::int32_t formatVersion = 0;
  std::string serialNumber;
  std::string previousFile;
  std::uint16_t recordCount = 0;
  std::string nextFile;
  std::array<double, kTableEntries> tableColumn1{};
  std::array<double, kTableEntries> tableColumn2{};
  std::int32_t tableLength = 0;
  std::uint16_t sampleInterval = 0;
  std::int32_t channelsEnabled = 0;
  std::array<double, 17> cutPoints{};
  double deadTimeCorrection = 0;
  double alarmLevel = 0;
  std::int32_t concentrationUnits = 0;

  void Decode(const unsigned char* block);
};

// Fixed record part, 520 bytes.
struct RopcRecordHeader {
  static constexpr std::size_t kSize = 520;
  std::int32_t recordLength = 0;
  std::int32_t recordTime = 0;
  std::int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  double density = 0;
  double temperature = 0;
  double pressure = 0;
  double humidity = 0;
  double deadTime = 0;
  std::int32_t errorFlags = 0;
  std::int32_t alarmState = 0;

  void Decode(const unsigned char* part);
};

class RopcFile : public DataFile {
 public:
  static constexpr const char* kSignature = "OPS (C) QRB Inc 2010-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";
  static constexpr std::int32_t kFormatVersion = 256;

  RopcFile();

  // Header of the file that holds the current record.
  const RopcFileHeader& Header() const { return header_; }
  const std::string& GetSerialNumber() const { return header_.serialNumber; }
  std::uint16_t GetSampleInterval() const { return header_.sampleInterval; }
  // The number of channels enabled, as its low 16 bits.
  std::int16_t GetChannelsEnabled() const { return static_cast<std::int16_t>(header_.channelsEnabled); }
  double GetDeadTimeCorrection() const { return header_.deadTimeCorrection; }
  double GetAlarmLevel() const { return header_.alarmLevel; }
  std::int32_t GetConcentrationUnits() const { return header_.concentrationUnits; }
  // Cut point i (0..16) in micrometres; 0.0 for any other i.
  double GetCutPoint(int i) const;
  // The paired table: the first n entries of each column (n = the table
  // length, at most 500); both empty when the length is below 1.
  void GetPairedTable(std::vector<double>& column1, std::vector<double>& column2) const;

  // The selected record.
  const RopcRecordHeader& Record() const { return record_; }
  const std::vector<double>& GetChannelValues() const { return channelValues_; }
  const std::vector<double>& GetSecondArray() const { return secondArray_; }

 protected:
  bool AcceptHeaderBlock() override;
  bool ReadFixedPart() override;
  bool ReadIndexPart() override;
  bool ReadVariablePart() override;
  std::uint32_t HeaderRecordCount() const override { return header_.recordCount; }
  std::string HeaderPreviousName() const override { return header_.previousFile; }
  std::string HeaderNextName() const override { return header_.nextFile; }
  std::uint32_t FixedRecordLength() const override { return static_cast<std::uint32_t>(record_.recordLength); }
  std::uint32_t FixedPartFileSize() const override { return RopcRecordHeader::kSize; }

 private:
  RopcFileHeader header_;
  RopcRecordHeader record_;
  std::vector<double> channelValues_;
  std::vector<double> secondArray_;
};

}  // namespace datafile
