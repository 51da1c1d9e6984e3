#pragma once
// Writer of optical sizer files (".O30") for tests, benchmarks and the
// shipped examples: valid files and chains from a short description, and the
// raw bytes to damage on purpose.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace datagen {

struct O30Record {
  std::int32_t recordTime = 0;
  std::int16_t month = 3, day = 15, year = 2012, hour = 14, minute = 5, second = 9;
  double density = 1.0;
  double temperature = 22.5;
  double pressure = 101.325;
  double humidity = 40.0;
  double deadTime = 0.000125;
  std::int32_t errorFlags = 0;
  std::int32_t alarmState = 0;
  std::int32_t channelCount = 16;      // the gate before the channel values
  std::vector<double> channels;        // serialised with its own count
  std::int32_t secondCount = 0;        // 1..2048 makes `secondValues` follow
  std::vector<double> secondValues;
  std::optional<std::int32_t> recordLength;  // default: the true length
  std::size_t padding = 0;             // extra bytes after the variable part
};

struct O30File {
  std::int32_t version = 256;
  std::string model = "7510";
  std::string serial = "SN-0006-OPS";
  std::string previousFile;
  std::string nextFile;
  std::optional<std::uint16_t> recordCount;  // default: records.size()
  std::vector<double> tableColumn1;
  std::vector<double> tableColumn2;
  std::int32_t tableLength = 0;
  std::uint16_t sampleInterval = 60;
  std::int32_t channelsEnabled = 16;
  std::array<double, 17> cutPoints{0.3, 0.374, 0.465, 0.579, 0.721, 0.897, 1.117, 1.391, 1.732,
                                   2.156, 2.685, 3.343, 4.162, 5.182, 6.451, 8.031, 10.0};
  double deadTimeCorrection = 1.0;
  double alarmLevel = 1000.0;
  std::int32_t concentrationUnits = 1;
  std::vector<O30Record> records;
};

// The bytes of a whole ".O30" file.
std::string BuildO30(const O30File& file);

// A plausible record j of a measurement: time stamps `interval` seconds apart
// from 2012-03-15 14:05:09, `channels` counts that vary with j.
O30Record SampleO30Record(int j, int channels, int interval = 60);

// A chain of files named <base>_1.O30, <base>_2.O30, ... with `recordsPerFile`
// records each, linked by their previous/next names; returns the file names.
// Throws std::runtime_error when a file cannot be written.
std::vector<std::string> WriteO30Chain(const std::string& folder, const std::string& base,
                                       const std::vector<int>& recordsPerFile, int channels = 16);

}  // namespace datagen
