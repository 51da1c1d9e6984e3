#pragma once
// Writer of mobility sizer files (".S80", ".S82") for tests, benchmarks and
// the shipped examples: every format version, file chains, and the knobs to
// damage a file on purpose.
//
// The record layout follows the format version: 464 bytes for 262, 480 for
// 263, 1200 for 267 and 268, 504 for every other version. The header block
// is 792 bytes for versions above 266, else 632. Dead times follow the counts
// in records of the 1200-byte layout.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace datagen {

struct SmpsRecord {
  std::int32_t startTime = 1331820309;  // 2012-03-15 14:05:09 UTC
  std::int16_t month = 3, day = 15, year = 2012, hour = 14, minute = 5, second = 9;
  std::uint16_t scanUpTime = 120;
  std::uint16_t retraceTime = 15;
  std::uint32_t downScanFirst = 0;
  std::uint16_t scansPerSample = 1;
  std::uint16_t dataRate = 10;  // 1200-byte layout only
  std::uint16_t impactorType = 457;
  double sheathFlow = 5e-5;   // 3 L/min
  double aerosolFlow = 5e-6;  // 0.3 L/min
  double delayTime = 2.93;
  std::uint32_t delayTimeFixed = 1;
  double highVoltage = 9850.0;
  double lowVoltage = 10.0;
  double upperSize = 500.0;
  double lowerSize = 10.0;
  double density = 1.0;
  std::string title = "Ambient";
  std::string shortText = "amb";
  std::string comment = "Roof inlet";
  // The counter's status word. All ones is a normal scan for the default
  // counter 5230, whose status bits are active-low (0 reports the error of
  // that bit), and for the counters outside the two families; counters 5280
  // and 5290 report no error with 0.
  std::uint16_t statusFlag = 0xFFFF;
  double extraInletFlow = 0.0;
  double sheathTemperature = 23.5;
  double sheathPressure = 101.2;
  double meanFreePath = 6.8e-8;
  double viscosity = 1.83e-5;
  // 1200-byte layout only:
  double relativeHumidity = 35.5;
  std::array<std::uint32_t, 4> phaseDurations{120000, 15000, 0, 0};
  std::uint32_t purgeTime = 5;
  std::string userName = "operator";

  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> deadTimes;  // 1200-byte layout only
  // Damage: the count written ahead of the counts, instead of their number.
  std::optional<std::uint32_t> countsCount;
  // Damage: the record length, instead of the true length.
  std::optional<std::uint32_t> recordLength;
  std::size_t padding = 0;  // extra bytes at the end of the record
};

struct SmpsFileContents {
  std::uint32_t version = 266;
  std::string previousFile;
  std::string nextFile;
  std::optional<std::uint16_t> sampleCount;  // default: records.size()
  std::uint16_t classifierModel = 9001;
  std::uint16_t dmaModel = 9002;
  double dmaInnerRadius = 0.00937;
  double dmaOuterRadius = 0.01961;
  double dmaLength = 0.44369;
  std::uint16_t cpcModel = 5230;
  double refTemperature = 296.15;
  double refPressure = 101.3;
  double refViscosity = 1.8203e-5;
  double refMeanFreePath = 6.73e-8;
  double cpcHighFlow = 1.5;
  std::uint16_t hvPolarity = 1;  // negative
  double sutherlandConstant = 110.4;
  // 792-byte header block only:
  double tubeLength = 0.65;
  double delayTimeAdjust = 0.25;
  std::int32_t neutralizerModel = 9003;
  std::string classifierSerial = "SN-0001-CL";
  std::string dmaSerial = "SN-0002-D";
  std::string detectorSerial = "SN-0003-DT";
  std::string neutralizerSerial = "SN-0004-NT";
  std::string softwareVersion = "10.2.0.14";

  // The byte of every field the formats leave unused (0 in real files; tests
  // use another value to show such bytes are not read).
  std::uint8_t filler = 0;

  std::vector<SmpsRecord> records;
};

// The delay time that the ".S80" reader recomputes for the default models
// (a classifier other than 8310 with counter 5230) at `aerosolFlow` (m^3/s).
// A record that stores it has nothing written back when it is selected.
double DefaultModelsDelayTime(double aerosolFlow);

// The bytes of a whole file.
std::string BuildSmps(const SmpsFileContents& file);

// A plausible sample j of a measurement: start times `interval` seconds apart
// from 2012-03-15 14:05:09 (the date fields in UTC), counts of a particle
// size distribution over (up + retrace) x data-rate bins, dead times for the
// 1200-byte layout, the recomputed delay time of the default models, and the
// status word of a normal scan (every 25th sample an optics temperature
// error of the default counter).
SmpsRecord SampleSmpsRecord(int j, int interval = 150);

// A chain of files <base>_1<extension>, <base>_2<extension>, ... (a single
// file is named <base><extension>) of format `version`, with
// `samplesPerFile` samples each, linked by their previous and next names.
// Sample j of the chain gets `statusWords[j]` where given. Returns the file
// names.
std::vector<std::string> WriteSmpsChain(const std::string& folder, const std::string& base,
                                        const std::string& extension, std::uint32_t version,
                                        const std::vector<int>& samplesPerFile,
                                        const std::vector<std::uint16_t>& statusWords = {});

// The measurement of the SMPS benchmarks: files <base>_1 .. _3<extension>
// of 1000 samples each (120 s up, 15 s retrace, ten bins per second: 1350
// bins). With `ownGas` every sample records a viscosity and mean free path of
// its own, so each needs a diameter iteration of its own; without, no sample
// records any, and all use the header's reference gas (the usual case).
// Returns the file names.
std::vector<std::string> WriteSmpsBenchmarkChain(const std::string& folder, const std::string& base,
                                                 const std::string& extension, std::uint32_t version, bool ownGas);

// Writes a set of deliberately damaged files into `folder`; returns their names.
std::vector<std::string> WriteDamagedSmpsFiles(const std::string& folder);

}  // namespace datagen
