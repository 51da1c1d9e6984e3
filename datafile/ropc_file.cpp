/*
 * Decodes one sizer file format from fixed byte offsets, as the format-specific half of a DataFile
 * reader. AcceptHeaderBlock fills header_ and checks its version; the record count, file names and
 * tables are then served from that copy. For a record, ReadFixedPart fills record_ and
 * ReadVariablePart continues from the file position just after it, so the two must run in that
 * order.
 */
#include "datafile/ropc_file.h"

#include <algorithm>

#include "datafile/archive.h"
#include "datafile/byte_cursor.h"

namespace datafile {
namespace {

const ReaderTraits kRopcTraits{
    RopcFile::kSignature,
    RopcFileHeader::kSize,
    /*emptyFileCheck=*/true,
    /*asksChainQuestion=*/false,
    platform::OpenMode::Read,
    platform::Share::DenyWrite,
    platform::OpenMode::ReadWrite,
    platform::Share::Exclusive,
    /*maxRecords=*/65535,
};

}  // namespace

void RopcFileHeader::Decode(const unsigned char* block) {
  ByteCursor c(block, kSize);
  formatVersion = c.At(0).I32();
  serialNumber = c.At(24).Text(60);
  previousFile = c.At(84).Text(260);
  recordCount = c.At(344).U16();
  nextFile = c.At(346).Text(260);
  // The loops rely on each F64 moving the cursor on by 8 bytes: 500 values from 616 end at 4616,
  // where the second column starts.
  c.At(616);
  for (auto& v : tableColumn1) v = c.F64();
  c.At(4616);
  for (auto& v : tableColumn2) v = c.F64();
  tableLength = c.At(8616).I32();
  sampleInterval = c.At(8620).U16();
  channelsEnabled = c.At(8624).I32();
  c.At(8632);
  for (auto& v : cutPoints) v = c.F64();
  deadTimeCorrection = c.At(8776).F64();
  alarmLevel = c.At(8816).F64();
  concentrationUnits = c.At(8824).I32();
}

void RopcRecordHeader::Decode(const unsigned char* part) {
  ByteCursor c(part, kSize);
  recordLength = c.At(0).I32();
  recordTime = c.At(4).I32();
  month = c.At(8).I16();
  day = c.I16();
  year = c.I16();
  hour = c.I16();
  minute = c.I16();
  second = c.I16();
  density = c.At(56).F64();
  temperature = c.At(200).F64();
  pressure = c.At(208).F64();
  humidity = c.At(216).F64();
  deadTime = c.At(480).F64();
  errorFlags = c.At(488).I32();
  alarmState = c.At(492).I32();
}

RopcFile::RopcFile() : DataFile(kRopcTraits) {}

bool RopcFile::AcceptHeaderBlock() {
  header_.Decode(headerBlock_.data());
  return AcceptExactVersion(header_.formatVersion, kFormatVersion);
}

bool RopcFile::ReadFixedPart() {
  const unsigned char* part = File().ReadInPlace(RopcRecordHeader::kSize);
  if (!part) return false;
  record_.Decode(part);
  return true;
}

// Takes the whole fixed part from the file but updates the length alone, so the other fields of
// record_ keep their earlier values.
bool RopcFile::ReadIndexPart() {
  const unsigned char* part = File().ReadInPlace(RopcRecordHeader::kSize);
  if (!part) return false;
  record_.recordLength = ByteCursor(part, RopcRecordHeader::kSize).I32();
  return true;
}

// Both counts are gates: they decide whether an array is read, and neither is passed to
// ReadSerialisedArray.
bool RopcFile::ReadVariablePart() {
  std::int32_t channelCount = 0;
  if (!ReadLe(File(), channelCount)) return false;
  if (channelCount < 1 || channelCount > 16) {
    // The record stays selected with the readings of its fixed part; it has
    // no channel values (the CSV marks them missing), never those of the
    // record read before it.
    Report(FileProblem::Kind::BadChannelCount, "Error: read invalid number of channels. File might be corrupt.");
    channelValues_.clear();
    secondArray_.clear();
    return true;
  }
  if (!ReadSerialisedArray(File(), channelValues_)) return false;
  std::int32_t secondCount = 0;
  if (!ReadLe(File(), secondCount)) return false;
  // A second count outside 1 to 2048, such as 0, means an empty second array, not a failed record.
  if (secondCount >= 1 && secondCount <= 2048) return ReadSerialisedArray(File(), secondArray_);
  secondArray_.clear();
  return true;
}

// Sixteen channels have 17 boundaries, so index 16 is valid.
double RopcFile::GetCutPoint(int i) const {
  return (i >= 0 && i <= 16) ? header_.cutPoints[static_cast<std::size_t>(i)] : 0.0;
}

void RopcFile::GetPairedTable(std::vector<double>& column1, std::vector<double>& column2) const {
  column1.clear();
  column2.clear();
  // Must precede the cast below, which would turn a negative length into a huge one. A length of
  // 700 gives 500 entries.
  if (header_.tableLength < 1) return;
  auto n = static_cast<std::size_t>(std::min(header_.tableLength, RopcFileHeader::kTableEntries));
  column1.assign(header_.tableColumn1.begin(), header_.tableColumn1.begin() + static_cast<std::ptrdiff_t>(n));
  column2.assign(header_.tableColumn2.begin(), header_.tableColumn2.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace datafile
