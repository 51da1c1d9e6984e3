#pragma once
// Test files for the mobility sizer readers: samples whose every field holds
// a value of its own, and small helpers to write and inspect files.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace smpstest {

// Sample times are local time: the tests pin the zone.
inline void UseTimeZone(const char* tz) {
  testsupport::SetTimeZone(tz);
}

// A sample whose fields all differ from each other and from the defaults.
// The date fields name 2013-07-04 09:08:07 while the start time is another
// moment, so a test can tell which one a result came from.
inline datagen::SmpsRecord DistinctSample(int j = 0) {
  datagen::SmpsRecord r;
  r.startTime = 1300000000 + j * 200;
  r.month = 7, r.day = 4, r.year = 2013, r.hour = 9, r.minute = 8, r.second = 7;
  r.scanUpTime = 90;
  r.retraceTime = 12;
  r.downScanFirst = 3;
  r.scansPerSample = 4;
  r.dataRate = 20;
  r.impactorType = 508;
  r.sheathFlow = 6.5e-5;
  r.aerosolFlow = 1.25e-5;
  r.delayTime = 3.75;
  r.delayTimeFixed = 1;
  r.highVoltage = 9500.5;
  r.lowVoltage = 12.25;
  r.upperSize = 650.5;
  r.lowerSize = 14.5;
  r.density = 1.35;
  r.title = "Title " + std::to_string(j);
  r.shortText = "Short";
  r.comment = "A comment";
  r.statusFlag = 0x1234;
  r.extraInletFlow = 2.5e-6;
  r.sheathTemperature = 24.75;
  r.sheathPressure = 99.5;
  r.meanFreePath = 6.9e-8;
  r.viscosity = 1.85e-5;
  r.relativeHumidity = 41.5;
  r.phaseDurations = {90000, 12000, 3000, 1500};
  r.purgeTime = 17;
  r.counts = {5, 6, 7, static_cast<std::uint32_t>(100 + j)};
  r.deadTimes = {1, 2, 3, 4};
  return r;
}

inline datagen::SmpsFileContents DistinctFile(std::uint32_t version, int samples = 1) {
  datagen::SmpsFileContents f;
  f.version = version;
  f.classifierModel = 9004;
  f.dmaModel = 9005;
  f.dmaInnerRadius = 0.0095;
  f.dmaOuterRadius = 0.0195;
  f.dmaLength = 0.25;
  f.cpcModel = 9006;
  f.refTemperature = 297.5;
  f.refPressure = 100.5;
  f.refViscosity = 1.81e-5;
  f.refMeanFreePath = 6.6e-8;
  f.hvPolarity = 2;
  f.tubeLength = 0.8;
  f.delayTimeAdjust = 0.5;
  f.neutralizerModel = 9007;
  f.classifierSerial = "CLS-1";
  f.dmaSerial = "DMA-2";
  f.detectorSerial = "CPC-3";
  f.neutralizerSerial = "NEU-4";
  f.softwareVersion = "11.0.1";
  f.filler = 0xA5;  // unused bytes that must not be read
  for (int j = 0; j < samples; ++j) f.records.push_back(DistinctSample(j));
  return f;
}

inline std::string Write(const testsupport::TempDir& dir, const std::string& name,
                         const datagen::SmpsFileContents& f) {
  std::string path = dir.File(name);
  datagen::WriteFile(path, datagen::BuildSmps(f));
  return path;
}

// Writes the files as one chain, linked in the given order.
inline std::vector<std::string> WriteChain(const testsupport::TempDir& dir, const std::vector<std::string>& names,
                                           std::vector<datagen::SmpsFileContents> files) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].previousFile = i > 0 ? names[i - 1] : "";
    files[i].nextFile = i + 1 < files.size() ? names[i + 1] : "";
    paths.push_back(Write(dir, names[i], files[i]));
  }
  return paths;
}

}  // namespace smpstest
