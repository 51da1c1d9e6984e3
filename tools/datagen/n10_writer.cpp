/*
 * Turns record and file descriptions into the bytes of a ".N10" file. BuildN10 writes the
 * signature and a header block, then appends each record from BuildN10Record. WriteN10Chain fills
 * such descriptions with SampleN10Record, whose values depend on the record index alone, so the
 * same arguments give the same files.
 */
#include "tools/datagen/n10_writer.h"

#include <cmath>

#include "tools/datagen/byte_builder.h"

namespace datagen {
namespace {
constexpr const char* kSignature = "Drevalle SMPS (C) QRB Inc 2011-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";
constexpr std::size_t kHeaderSize = 704;
constexpr std::size_t kFixedSize = 408;
}  // namespace

std::string BuildN10Record(const N10Record& r, std::uint8_t secondArrayFlag) {
  ByteBuilder rec;
  // The fixed part must exist before the patches, because Patch ignores an offset beyond what has
  // been built.
  rec.Zeros(kFixedSize);
  rec.Patch<std::int32_t>(0, r.recordStamp);
  rec.PatchText(8, r.firmware, 60);
  rec.Patch(68, r.dateWord1);
  rec.Patch(70, r.dateWord2);
  rec.Patch(72, r.dateWord3);
  rec.Patch(74, r.hour);
  rec.Patch(76, r.minute);
  rec.Patch(78, r.second);
  rec.Patch(80, r.statusWord);
  rec.Patch(88, r.density);
  // The point count stands apart from the count that Array writes, so a test can make the two
  // disagree.
  rec.Le<std::uint16_t>(r.pointCount.value_or(static_cast<std::uint16_t>(r.channels.size())));
  rec.Array(r.channels);
  if (r.writeSecond.value_or(secondArrayFlag == 1)) rec.Array(r.secondValues);
  rec.Raw(std::string(r.padding, '\xA5'));
  // Patched last, when the second array and the padding are in place. With 13 channels and no
  // second array the length is 408 + 2 + 2 + 13 * 8 = 516.
  rec.Patch<std::int32_t>(4, r.recordLength.value_or(static_cast<std::int32_t>(rec.size())));
  return rec.take();
}

std::string BuildN10(const N10File& f) {
  ByteBuilder b;
  b.ArchiveString(kSignature);
  // Header offsets count from the end of the signature, which takes 70 bytes with its length byte.
  const std::size_t h = b.size();
  b.Zeros(kHeaderSize);
  b.Patch<std::uint32_t>(h + 0, f.version);
  b.PatchText(h + 4, f.instrumentName, 20);
  b.PatchText(h + 24, f.serial, 60);
  b.PatchText(h + 84, f.lastCalibrated, 60);
  b.PatchText(h + 144, f.previousFile, 260);
  b.PatchText(h + 404, f.nextFile, 260);
  b.Patch<std::uint32_t>(h + 664, f.creationTime);
  b.Patch<std::uint8_t>(h + 668, f.secondArrayFlag);
  b.Patch<std::uint32_t>(h + 672, f.recordCount.value_or(static_cast<std::uint32_t>(f.records.size())));
  for (const N10Record& r : f.records) b.Raw(BuildN10Record(r, f.secondArrayFlag));
  return b.take();
}

N10Record SampleN10Record(int j, int interval) {
  N10Record r;
  // Seconds since midnight of the first day. At the default interval j = 447 gives 86465, which is
  // 00:01:05 on the 6th.
  long t = 9L * 3600 + 7 * 60 + 5 + static_cast<long>(j) * interval;
  long days = t / 86400;
  t %= 86400;
  r.dateWord1 = 3;
  // The day stays within 5 to 29, so the month never has to change; recordStamp keeps rising past
  // that wrap.
  r.dateWord2 = static_cast<std::int16_t>(5 + days % 25);
  r.dateWord3 = 2012;
  r.hour = static_cast<std::int16_t>(t / 3600);
  r.minute = static_cast<std::int16_t>(t / 60 % 60);
  r.second = static_cast<std::int16_t>(t % 60);
  r.recordStamp = static_cast<std::int32_t>(1330938425L + static_cast<long>(j) * interval);
  r.firmware = "V2.3.1";
  r.density = 1.0 + (j % 4) * 0.25;
  // A log-normal-looking size distribution whose height jumps with j (high
  // peaks print in the exponent form); the smallest channel sometimes sees
  // nothing at all.
  const double height = 1500.0 * (1 + (j * 7) % 11);
  for (int k = 0; k < 13; ++k) {
    // The peak sits at channel 6 and moves down a quarter channel per step of j % 5, reaching
    // channel 5 at j = 4.
    double x = (k - 6.0 + (j % 5) * 0.25) / 2.5;
    double v = height * std::exp(-0.5 * x * x);
    if (k == 0 && j % 3 == 0) v = 0.0;
    r.channels.push_back(v);
  }
  // The first match wins: j = 69 fits both of the first two tests and gets 0x1001.
  r.statusWord = (j % 10 == 9) ? 0x1001u : (j % 7 == 6) ? 0x80u : (j % 13 == 12) ? 0x2000u : 0u;
  return r;
}

std::vector<std::string> WriteN10Chain(const std::string& folder, const std::string& base,
                                       const std::vector<int>& recordsPerFile) {
  std::vector<std::string> names;
  // The names are made up front because each file also stores the name of the next one.
  for (std::size_t i = 0; i < recordsPerFile.size(); ++i) names.push_back(base + "_" + std::to_string(i + 1) + ".N10");
  int j = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    N10File f;
    if (i > 0) f.previousFile = names[i - 1];
    if (i + 1 < names.size()) f.nextFile = names[i + 1];
    // j runs on across files, so the time stamps continue from one file to the next.
    for (int k = 0; k < recordsPerFile[i]; ++k) f.records.push_back(SampleN10Record(j++));
    WriteFile(folder + "/" + names[i], BuildN10(f));
  }
  return names;
}

}  // namespace datagen
