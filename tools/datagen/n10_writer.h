#pragma once
// Writer of scanning mobility sizer files (".N10") for tests, benchmarks and
// the shipped examples: valid files and chains from a short description, and
// records damaged on purpose (wrong lengths, point counts, short arrays).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace datagen {

struct N10Record {
  std::int32_t recordStamp = 0;
  std::string firmware = "V1.0";
  std::int16_t dateWord1 = 3, dateWord2 = 5, dateWord3 = 2012;
  std::int16_t hour = 9, minute = 7, second = 5;
  std::uint32_t statusWord = 0;
  double density = 1.0;
  std::optional<std::uint16_t> pointCount;  // default: channels.size()
  std::vector<double> channels;             // serialised with its own count
  std::vector<std::uint32_t> secondValues;  // written when `writeSecond` is set
  std::optional<bool> writeSecond;          // default: the file's flag is 1
  std::optional<std::int32_t> recordLength; // default: the true length
  std::size_t padding = 0;                  // bytes after the variable part (0xA5)
};

struct N10File {
  std::uint32_t version = 258;
  std::string instrumentName = "7610";
  std::string serial = "SN-0005-MB";
  std::string lastCalibrated = "2011/11/28";
  std::string previousFile;
  std::string nextFile;
  std::uint32_t creationTime = 1330938425;
  std::uint8_t secondArrayFlag = 0;
  std::optional<std::uint32_t> recordCount;  // default: records.size()
  std::vector<N10Record> records;
};

// The bytes of a whole ".N10" file.
std::string BuildN10(const N10File& file);

// The bytes of one record as BuildN10 writes it into a file whose
// second-array flag is `secondArrayFlag`.
std::string BuildN10Record(const N10Record& record, std::uint8_t secondArrayFlag = 0);

// A plausible record j of a measurement: scans `interval` seconds apart from
// 2012-03-05 09:07:05, 13 channel concentrations that vary with j, now and
// then a status bit.
N10Record SampleN10Record(int j, int interval = 120);

// A chain of files named <base>_1.N10, <base>_2.N10, ... with
// `recordsPerFile` records each, linked by their previous/next names;
// returns the file names.
std::vector<std::string> WriteN10Chain(const std::string& folder, const std::string& base,
                                       const std::vector<int>& recordsPerFile);

}  // namespace datagen
