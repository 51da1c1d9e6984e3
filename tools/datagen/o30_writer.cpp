/*
 * Turns record and file descriptions into the bytes of an ".O30" file and writes linked chains of
 * them. BuildO30 lays down the signature and a zeroed header, patches fields at fixed offsets and
 * appends each record, whose length is filled in last. WriteO30Chain feeds it with records from
 * SampleO30Record, numbered through the whole chain.
 */
#include "tools/datagen/o30_writer.h"

#include <stdexcept>

#include "tools/datagen/byte_builder.h"

namespace datagen {
namespace {
constexpr const char* kSignature = "OPS (C) QRB Inc 2010-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";
}

std::string BuildO30(const O30File& f) {
  ByteBuilder b;
  b.ArchiveString(kSignature);
  // The signature takes 60 bytes with its length byte, and header offsets count from there.
  const std::size_t h = b.size();
  b.Zeros(9112);
  b.Patch<std::int32_t>(h + 0, f.version);
  b.PatchText(h + 4, f.model, 20);
  b.PatchText(h + 24, f.serial, 60);
  b.PatchText(h + 84, f.previousFile, 260);
  b.PatchText(h + 346, f.nextFile, 260);
  // The 16-bit count sits between the two file names: the first ends at 84 + 260 = 344 and the
  // second starts at 346.
  b.Patch<std::uint16_t>(h + 344, f.recordCount.value_or(static_cast<std::uint16_t>(f.records.size())));
  // The limit of 500 keeps the columns apart: 616 + 8 * 500 = 4616, where the second begins, and
  // that one ends at 8616, where tableLength stands. Further values are dropped.
  for (std::size_t i = 0; i < f.tableColumn1.size() && i < 500; ++i) b.Patch(h + 616 + 8 * i, f.tableColumn1[i]);
  for (std::size_t i = 0; i < f.tableColumn2.size() && i < 500; ++i) b.Patch(h + 4616 + 8 * i, f.tableColumn2[i]);
  // Stored as given and not derived from the columns, so the caller has to keep it in step with
  // them.
  b.Patch(h + 8616, f.tableLength);
  b.Patch(h + 8620, f.sampleInterval);
  b.Patch(h + 8624, f.channelsEnabled);
  for (std::size_t i = 0; i < 17; ++i) b.Patch(h + 8632 + 8 * i, f.cutPoints[i]);
  b.Patch(h + 8776, f.deadTimeCorrection);
  b.Patch(h + 8816, f.alarmLevel);
  b.Patch(h + 8824, f.concentrationUnits);

  for (const O30Record& r : f.records) {
    ByteBuilder rec;
    rec.Zeros(520);
    rec.Patch<std::int32_t>(4, r.recordTime);
    rec.Patch(8, r.month);
    rec.Patch(10, r.day);
    rec.Patch(12, r.year);
    rec.Patch(14, r.hour);
    rec.Patch(16, r.minute);
    rec.Patch(18, r.second);
    rec.Patch(56, r.density);
    rec.Patch(200, r.temperature);
    rec.Patch(208, r.pressure);
    rec.Patch(216, r.humidity);
    rec.Patch(480, r.deadTime);
    rec.Patch(488, r.errorFlags);
    rec.Patch(492, r.alarmState);
    rec.Le(r.channelCount);
    rec.Array(r.channels);
    rec.Le(r.secondCount);
    // Outside 1 to 2048 the array is left out even if secondValues has entries. Inside, the array
    // carries its own count, taken from secondValues and not from secondCount.
    if (r.secondCount >= 1 && r.secondCount <= 2048) rec.Array(r.secondValues);
    rec.Zeros(r.padding);
    // The length covers the padding too, so it is set at the end. Four channels without a second
    // array or padding give 520 + 4 + 2 + 32 + 4 = 562.
    rec.Patch<std::int32_t>(0, r.recordLength.value_or(static_cast<std::int32_t>(rec.size())));
    b.Raw(rec.str());
  }
  return b.take();
}

O30Record SampleO30Record(int j, int channels, int interval) {
  O30Record r;
  // Seconds since midnight of the first day. At the default interval j = 595 gives 86409, which is
  // 00:00:09 on the 16th.
  long t = 14L * 3600 + 5 * 60 + 9 + static_cast<long>(j) * interval;
  long days = t / 86400;
  t %= 86400;
  // Stays within 15 to 28, so the month needs no carry.
  r.day = static_cast<std::int16_t>(15 + days % 14);
  r.hour = static_cast<std::int16_t>(t / 3600);
  r.minute = static_cast<std::int16_t>(t / 60 % 60);
  r.second = static_cast<std::int16_t>(t % 60);
  r.recordTime = static_cast<std::int32_t>(1331820309L + static_cast<long>(j) * interval);
  r.channelCount = channels;
  for (int k = 0; k < channels; ++k) r.channels.push_back(1000.0 / (k + 1) + (j % 97) * 0.75 + k * 0.1);
  r.temperature = 21.0 + (j % 10) * 0.125;
  r.humidity = 35.5 + (j % 7);
  r.deadTime = 0.0001 * (1 + j % 5);
  // Record 49 is the first with error flags, and record 19 the first with an alarm.
  r.errorFlags = (j % 50 == 49) ? 0x140 : 0;
  r.alarmState = (j % 20 == 19) ? 1 : 0;
  return r;
}

std::vector<std::string> WriteO30Chain(const std::string& folder, const std::string& base,
                                       const std::vector<int>& recordsPerFile, int channels) {
  std::vector<std::string> names;
  // A single file is numbered as well, as BASE_1.O30.
  for (std::size_t i = 0; i < recordsPerFile.size(); ++i) names.push_back(base + "_" + std::to_string(i + 1) + ".O30");
  int j = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    O30File f;
    f.channelsEnabled = channels;
    f.tableLength = 3;
    f.tableColumn1 = {0.5, 1.0, 2.5};
    f.tableColumn2 = {1.25, 1.5, 1.75};
    if (i > 0) f.previousFile = names[i - 1];
    if (i + 1 < names.size()) f.nextFile = names[i + 1];
    for (int k = 0; k < recordsPerFile[i]; ++k) f.records.push_back(SampleO30Record(j++, channels));
    // Files written before a failure stay on disk, and their links may name files that do not
    // exist.
    if (!WriteFile(folder + "/" + names[i], BuildO30(f))) {
      throw std::runtime_error("cannot write " + folder + "/" + names[i]);
    }
  }
  return names;
}

}  // namespace datagen
