/*
 * Builds the bytes of ".S80" and ".S82" files for several versions and writes chains, benchmark
 * data and damaged files from them. BuildSmps writes the signature, a header block and the
 * records, choosing the record layout by version. SampleSmpsRecord makes a record from its index
 * alone, so output is repeatable. The chain writers number samples through the whole chain and
 * link the files by name, while WriteDamagedSmpsFiles changes a description before building or
 * cuts the finished bytes.
 */
#include "tools/datagen/smps_writer.h"

#include <cmath>

#include "tools/datagen/byte_builder.h"

namespace datagen {
namespace {

constexpr const char* kSignature = "SMPS (C) QRB Inc. 1999-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";

// Size of the fixed part before the counts. A version without a case of its own, such as 264, gets
// the 504 bytes of version 266. BuildSmps also takes the value 1200 as the sign of the wide layout
// with dead times.
std::size_t RecordLayoutSize(std::uint32_t version) {
  switch (version) {
    case 262: return 464;
    case 263: return 480;
    case 267:
    case 268: return 1200;
    default: return 504;
  }
}

// Patches fields into the block that BuildSmps has already laid down at h. Bytes that no patch
// touches keep the filler value.
void PutHeader(ByteBuilder& b, std::size_t h, const SmpsFileContents& f) {
  b.Patch<std::uint32_t>(h + 0, f.version);
  b.PatchText(h + 4, f.previousFile, 260);
  b.Patch<std::uint16_t>(h + 268, f.sampleCount.value_or(static_cast<std::uint16_t>(f.records.size())));
  b.PatchText(h + 270, f.nextFile, 260);
  b.Patch(h + 536, f.classifierModel);
  b.Patch(h + 538, f.dmaModel);
  b.Patch(h + 544, f.dmaInnerRadius);
  b.Patch(h + 552, f.dmaOuterRadius);
  b.Patch(h + 560, f.dmaLength);
  b.Patch(h + 568, f.cpcModel);
  b.Patch(h + 576, f.refTemperature);
  b.Patch(h + 584, f.refPressure);
  b.Patch(h + 592, f.refViscosity);
  b.Patch(h + 600, f.refMeanFreePath);
  b.Patch(h + 608, f.cpcHighFlow);
  b.Patch(h + 618, f.hvPolarity);
  b.Patch(h + 624, f.sutherlandConstant);
  // Up to version 266 the block is 632 bytes long, so the offsets below would lie outside it.
  if (f.version <= 266) return;
  b.Patch(h + 632, f.tubeLength);
  b.Patch(h + 640, 0.43);
  b.Patch(h + 648, f.delayTimeAdjust);
  b.Patch(h + 656, f.neutralizerModel);
  b.PatchText(h + 672, f.classifierSerial, 20);
  b.PatchText(h + 692, f.dmaSerial, 20);
  b.PatchText(h + 712, "", 20);
  b.PatchText(h + 732, f.detectorSerial, 20);
  b.PatchText(h + 752, f.neutralizerSerial, 20);
  // This text ends at 772 + 20 = 792, the full size of the longer header block.
  b.PatchText(h + 772, f.softwareVersion, 20);
}

// Versions 266 and 268 share these offsets. The older layouts keep scan times at 8 and 10, so
// PutOldRecord must not call this.
void PutDate(ByteBuilder& rec, const SmpsRecord& r) {
  rec.Patch(8, r.month);
  rec.Patch(10, r.day);
  rec.Patch(12, r.year);
  rec.Patch(14, r.hour);
  rec.Patch(16, r.minute);
  rec.Patch(18, r.second);
}

// Layouts of versions 262 (464 bytes) and 263 (480 bytes).
void PutOldRecord(ByteBuilder& rec, const SmpsRecord& r, bool v263) {
  // These layouts store the start time without calendar fields, so the date in the record
  // description is not written.
  rec.Patch(4, r.startTime);
  rec.Patch(8, r.scanUpTime);
  rec.Patch(10, r.retraceTime);
  rec.Patch(12, r.downScanFirst);
  rec.Patch(16, r.scansPerSample);
  rec.Patch(18, r.impactorType);
  rec.Patch(24, r.sheathFlow);
  rec.Patch(32, r.aerosolFlow);
  rec.Patch(40, r.delayTime);
  rec.Patch(48, r.delayTimeFixed);
  rec.Patch(56, r.highVoltage);
  rec.Patch(64, r.lowVoltage);
  rec.Patch(72, r.upperSize);
  rec.Patch(80, r.lowerSize);
  rec.Patch(88, r.density);
  rec.PatchText(96, r.title, 80);
  // Version 263 inserts a 20-byte text at 176, which moves the comment to 196 and the status from
  // 432 to 452.
  if (v263) {
    rec.PatchText(176, r.shortText, 20);
    rec.PatchText(196, r.comment, 256);
    rec.Patch(452, r.statusFlag);
    rec.Patch(456, r.extraInletFlow);
  } else {
    rec.PatchText(176, r.comment, 256);
    rec.Patch(432, r.statusFlag);
  }
}

// Layout of version 266 (504 bytes).
void Put266Record(ByteBuilder& rec, const SmpsRecord& r) {
  // Also used for versions that have no layout of their own. Patch takes the width of a field from
  // its C++ type, so changing a type in SmpsRecord changes the bytes written here.
  rec.Patch(4, r.startTime);
  PutDate(rec, r);
  rec.Patch(20, r.scanUpTime);
  rec.Patch(22, r.retraceTime);
  rec.Patch(24, r.downScanFirst);
  rec.Patch(28, r.scansPerSample);
  rec.Patch(30, r.impactorType);
  rec.Patch(32, r.sheathFlow);
  rec.Patch(40, r.aerosolFlow);
  rec.Patch(48, r.delayTime);
  rec.Patch(56, r.delayTimeFixed);
  rec.Patch(64, r.highVoltage);
  rec.Patch(72, r.lowVoltage);
  rec.Patch(80, r.upperSize);
  rec.Patch(88, r.lowerSize);
  rec.Patch(96, r.density);
  rec.PatchText(104, r.title, 80);
  rec.PatchText(184, r.shortText, 20);
  rec.PatchText(204, r.comment, 256);
  rec.Patch(460, r.statusFlag);
  rec.Patch(464, r.extraInletFlow);
  rec.Patch(472, r.sheathTemperature);
  rec.Patch(480, r.sheathPressure);
  rec.Patch(488, r.meanFreePath);
  rec.Patch(496, r.viscosity);
}

// Layout of version 268 (1200 bytes).
void Put268Record(ByteBuilder& rec, const SmpsRecord& r) {
  rec.Patch(4, r.startTime);
  PutDate(rec, r);
  rec.Patch(20, r.scanUpTime);
  rec.Patch(22, r.retraceTime);
  rec.Patch(24, r.downScanFirst);
  rec.Patch(28, r.scansPerSample);
  // The data rate takes the place that the impactor type has in version 266, and the fields after
  // it move up accordingly.
  rec.Patch(30, r.dataRate);
  rec.Patch(32, r.impactorType);
  rec.Patch(40, r.sheathFlow);
  rec.Patch(48, r.aerosolFlow);
  rec.Patch(56, r.delayTime);
  rec.Patch(64, r.delayTimeFixed);
  rec.Patch(72, r.highVoltage);
  rec.Patch(80, r.lowVoltage);
  rec.Patch(88, r.upperSize);
  rec.Patch(96, r.lowerSize);
  rec.Patch(104, r.density);
  rec.PatchText(112, r.title, 80);
  // This text is 120 bytes wide here against 20 in the older layouts, so the comment starts at 192
  // + 120 = 312.
  rec.PatchText(192, r.shortText, 120);
  rec.PatchText(312, r.comment, 256);
  rec.Patch(568, r.statusFlag);
  rec.Patch(576, r.extraInletFlow);
  rec.Patch(584, r.sheathTemperature);
  rec.Patch(592, r.sheathPressure);
  rec.Patch(600, r.meanFreePath);
  rec.Patch(608, r.viscosity);
  rec.Patch(616, r.relativeHumidity);
  for (std::size_t i = 0; i < 4; ++i) rec.Patch(644 + 4 * i, r.phaseDurations[i]);
  rec.Patch(692, r.purgeTime);
  // The name fills the block to its end, 936 + 264 = 1200.
  rec.PatchText(936, r.userName, 264);
}

// Calendar fields of `t` in UTC.
void SetUtcFields(std::int64_t t, SmpsRecord& r) {
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For t = -1
  // this gives day -1 and second 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  std::int64_t z = days + 719468;
  // Years are counted from March 1, which puts the leap day last, in eras of 400 years or 146097
  // days. For 1331820309, days is 15414 and z is 734882, so era = 5, doe = 4397, yoe = 12, doy =
  // 14 and mp = 0, which gives 2012-03-15.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one added.
  std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  r.year = static_cast<std::int16_t>(y);
  r.month = static_cast<std::int16_t>(m);
  r.day = static_cast<std::int16_t>(d);
  r.hour = static_cast<std::int16_t>(secs / 3600);
  r.minute = static_cast<std::int16_t>(secs / 60 % 60);
  r.second = static_cast<std::int16_t>(secs % 60);
}

}  // namespace

// The factor 60000 turns m3/s into L/min. A flow of 5e-6 is 0.3 L/min and gives 0.93 + 2.0 = 2.93.
// The flow must not be zero, as it is a divisor.
double DefaultModelsDelayTime(double aerosolFlow) {
  // Counter 5230 behind a classifier other than 8310: c = 0.279, d0 = 2.0,
  // the flow in L/min, in the order the reader computes it.
  return 0.279 / (aerosolFlow * 60000.0) + 2.0;
}

std::string BuildSmps(const SmpsFileContents& f) {
  ByteBuilder b;
  b.ArchiveString(kSignature);
  const std::size_t h = b.size();
  // The block is filled with f.filler and not with zeros, so bytes that PutHeader leaves alone can
  // be given a chosen value.
  b.Raw(std::string(f.version > 266 ? 792 : 632, static_cast<char>(f.filler)));
  PutHeader(b, h, f);

  const std::size_t fixedSize = RecordLayoutSize(f.version);
  // True for versions 267 and 268; it selects both the layout and the dead-time array after the
  // counts.
  const bool wide = fixedSize == 1200;
  for (const SmpsRecord& r : f.records) {
    ByteBuilder rec;
    rec.Raw(std::string(fixedSize, static_cast<char>(f.filler)));
    if (f.version == 262 || f.version == 263) {
      PutOldRecord(rec, r, f.version == 263);
    } else if (wide) {
      Put268Record(rec, r);
    } else {
      Put266Record(rec, r);
    }
    // countsCount replaces the stored number alone; the values in r.counts follow unchanged, which
    // is how a false count is made.
    rec.ArrayCount(r.countsCount.value_or(static_cast<std::uint32_t>(r.counts.size())));
    for (std::uint32_t c : r.counts) rec.Le(c);
    if (wide) rec.Array(r.deadTimes);
    rec.Zeros(r.padding);
    // Set after the arrays and the padding so that it covers them. In version 266, 40 counts
    // without padding give 504 + 2 + 160 = 666.
    rec.Patch<std::uint32_t>(0, r.recordLength.value_or(static_cast<std::uint32_t>(rec.size())));
    b.Raw(rec.str());
  }
  return b.take();
}

SmpsRecord SampleSmpsRecord(int j, int interval) {
  SmpsRecord r;
  r.startTime = static_cast<std::int32_t>(1331820309L + static_cast<long>(j) * interval);
  // The calendar fields come from startTime, so the two agree; code that changes startTime later
  // has to call this again.
  SetUtcFields(r.startTime, r);
  r.delayTimeFixed = 0;
  r.delayTime = DefaultModelsDelayTime(r.aerosolFlow);
  r.sheathTemperature = 23.5 + (j % 10) * 0.05;
  r.sheathPressure = 101.2 - (j % 5) * 0.1;
  r.relativeHumidity = 35.5 + (j % 7);
  // The first sample with the cleared bit is j = 24, then every 25th after it.
  r.statusFlag = (j % 25 == 24) ? 0xFFFB : 0xFFFF;  // bit 2 cleared: optics temperature error
  r.title = "Ambient " + std::to_string(j + 1);
  r.comment = "Roof inlet, scan " + std::to_string(j + 1);
  // A particle size distribution that drifts slowly from scan to scan.
  const int bins = (r.scanUpTime + r.retraceTime) * r.dataRate;
  const double peak = 55.0 + (j % 9) * 1.5;  // s into the up-scan
  for (int k = 0; k < bins; ++k) {
    double t = static_cast<double>(k) / r.dataRate;
    double x = (t - peak) / 16.0;
    // After the up-scan the shape is zero, so the retrace bins hold just the pattern of 0 to 10
    // added below.
    double shape = t <= r.scanUpTime ? 900.0 * std::exp(-x * x) : 0.0;
    auto count = static_cast<std::uint32_t>(shape + static_cast<double>((k * 7 + j * 13) % 11));
    r.counts.push_back(count);
    // Integer division: a count of 900 gives 23, and a count of 0 still gives 1.
    r.deadTimes.push_back(count / 40 + 1);
  }
  return r;
}

std::vector<std::string> WriteSmpsChain(const std::string& folder, const std::string& base,
                                        const std::string& extension, std::uint32_t version,
                                        const std::vector<int>& samplesPerFile,
                                        const std::vector<std::uint16_t>& statusWords) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < samplesPerFile.size(); ++i) {
    // A single file gets the plain base name, while two or more are numbered from 1.
    names.push_back(samplesPerFile.size() == 1 ? base + extension
                                               : base + "_" + std::to_string(i + 1) + extension);
  }
  int j = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SmpsFileContents f;
    f.version = version;
    if (i > 0) f.previousFile = names[i - 1];
    if (i + 1 < names.size()) f.nextFile = names[i + 1];
    for (int k = 0; k < samplesPerFile[i]; ++k, ++j) {
      f.records.push_back(SampleSmpsRecord(j));
      // The words apply to the first samples of the chain, counted across files; later samples
      // keep the status from SampleSmpsRecord.
      if (static_cast<std::size_t>(j) < statusWords.size()) f.records.back().statusFlag = statusWords[j];
    }
    WriteFile(folder + "/" + names[i], BuildSmps(f));
  }
  return names;
}

std::vector<std::string> WriteSmpsBenchmarkChain(const std::string& folder, const std::string& base,
                                                 const std::string& extension, std::uint32_t version, bool ownGas) {
  constexpr int kFiles = 3;
  constexpr int kSamplesPerFile = 1000;
  std::vector<std::string> names;
  for (int f = 1; f <= kFiles; ++f) names.push_back(base + "_" + std::to_string(f) + extension);
  int j = 0;
  for (int f = 0; f < kFiles; ++f) {
    SmpsFileContents contents;
    contents.version = version;
    if (f > 0) contents.previousFile = names[f - 1];
    if (f + 1 < kFiles) contents.nextFile = names[f + 1];
    for (int k = 0; k < kSamplesPerFile; ++k, ++j) {
      SmpsRecord r = SampleSmpsRecord(j);
      // With ownGas each sample gets slightly different values, growing by a millionth of the base
      // per sample, so sample 1000 has 1.001 times the first. Otherwise both fields are 0.
      r.viscosity = ownGas ? 1.83e-5 * (1.0 + j * 1e-6) : 0.0;
      r.meanFreePath = ownGas ? 6.8e-8 * (1.0 + j * 1e-6) : 0.0;
      contents.records.push_back(std::move(r));
    }
    WriteFile(folder + "/" + names[f], BuildSmps(contents));
  }
  return names;
}

std::vector<std::string> WriteDamagedSmpsFiles(const std::string& folder) {
  std::vector<std::string> names;
  // Collects each name as it is written, so the returned list follows the order of the calls
  // below.
  auto write = [&](const std::string& name, const std::string& bytes) {
    WriteFile(folder + "/" + name, bytes);
    names.push_back(name);
  };
  auto twoSamples = [](std::uint32_t version) {
    SmpsFileContents f;
    f.version = version;
    f.records = {SampleSmpsRecord(0), SampleSmpsRecord(1)};
    return f;
  };

  // The file ends inside its header block.
  write("cut_header.S80", BuildSmps(twoSamples(266)).substr(0, 62 + 300));
  // The file ends inside the counts of its second sample.
  std::string whole = BuildSmps(twoSamples(266));
  // Version 266 has no dead times behind the counts, so cutting 100 bytes from the end takes away
  // 25 counts.
  write("cut_record.S80", whole.substr(0, whole.size() - 100));
  // The second sample's count promises more values than the file holds.
  SmpsFileContents beyond = twoSamples(266);
  // Goes out in the 32-bit form of ArrayCount, while the real counts still follow.
  beyond.records[1].countsCount = 0x7FFFFFFF;
  write("count_beyond.S80", BuildSmps(beyond));
  // The second of three samples has no start time.
  SmpsFileContents noStart = twoSamples(266);
  noStart.records.insert(noStart.records.begin() + 1, SampleSmpsRecord(5));
  // The calendar fields keep the values of sample 5, so the start time alone is missing.
  noStart.records[1].startTime = 0;
  write("start_time_zero.S80", BuildSmps(noStart));
  // Versions that are refused or have no record layout.
  write("heliotrax.S80", BuildSmps(twoSamples(264)));
  // BuildSmps gives version 267 the same bytes as 268 apart from the version number.
  write("version267.S82", BuildSmps(twoSamples(267)));
  // The file ends right after its signature.
  write("no_header.S82", BuildSmps(twoSamples(268)).substr(0, 62));
  // Texts that fill their fields without a NUL byte.
  SmpsFileContents full = twoSamples(268);
  full.classifierSerial = std::string(20, 'C');
  full.softwareVersion = std::string(20, 'V');
  // The second sample keeps its short texts, so the file holds both padded and full fields.
  full.records[0].title = std::string(80, 'T');
  full.records[0].comment = std::string(256, 'M');
  write("full_texts.S82", BuildSmps(full));
  return names;
}

}  // namespace datagen
