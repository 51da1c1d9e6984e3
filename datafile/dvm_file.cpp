#include "datafile/dvm_file.h"

#include <cstdint>

#include "datafile/archive.h"
#include "datafile/byte_cursor.h"

namespace datafile {
namespace {

// ".N10" files are opened for reading and writing even though nothing is
// written back, and others may not write while they are open: a file that
// another program holds open for writing does not open. A read-only file, or
// one on read-only storage, is read.
const ReaderTraits kDvmTraits{
    DvmFile::kSignature,
    DvmFileHeader::kSize,
    /*emptyFileCheck=*/true,
    /*asksChainQuestion=*/true,
    platform::OpenMode::ReadWrite,
    platform::Share::DenyWrite,
    platform::OpenMode::ReadWrite,
    platform::Share::DenyWrite,
    /*maxRecords=*/INT32_MAX,
};

}  // namespace

void DvmFileHeader::Decode(const unsigned char* block) {
  ByteCursor c(block, kSize);
  formatVersion = c.At(0).U32();
  instrumentName = c.At(4).Text(20);
  serialNumber = c.At(24).Text(60);
  lastCalibrated = c.At(84).Text(60);
  previousFile = c.At(144).Text(260);
  nextFile = c.At(404).Text(260);
  creationTime = c.At(664).U32();
  secondArrayFlag = c.At(668).U8();
  recordCount = c.At(672).U32();
}

void DvmRecordHeader::Decode(const unsigned char* part) {
  ByteCursor c(part, kSize);
  recordStamp = c.At(0).I32();
  recordLength = c.At(4).I32();
  c.At(8).TextInto(firmwareVersion, 60);
  dateWord1 = c.At(68).I16();
  dateWord2 = c.I16();
  dateWord3 = c.I16();
  hour = c.I16();
  minute = c.I16();
  second = c.I16();
  statusWord = c.At(80).U32();
  density = c.At(88).F64();
}

DvmFile::DvmFile() : DataFile(kDvmTraits) {}

bool DvmFile::AcceptHeaderBlock() {
  header_.Decode(headerBlock_.data());
  return AcceptExactVersion(header_.formatVersion, kFormatVersion);
}

bool DvmFile::ReadFixedPart() {
  if (header_.formatVersion != kFormatVersion) return false;
  const unsigned char* part = File().ReadInPlace(DvmRecordHeader::kSize);
  if (!part) return false;
  record_.Decode(part);
  return true;
}

bool DvmFile::ReadIndexPart() {
  if (header_.formatVersion != kFormatVersion) return false;
  const unsigned char* part = File().ReadInPlace(DvmRecordHeader::kSize);
  if (!part) return false;
  record_.recordLength = ByteCursor(part, DvmRecordHeader::kSize).At(4).I32();
  return true;
}

bool DvmFile::ReadVariablePart() {
  // Nothing of a record whose variable part cannot be read is kept: its
  // channels must not show the values of the record read before.
  auto fail = [this] {
    channelValues_.clear();
    secondValues_.clear();
    return false;
  };
  std::uint16_t pointCount = 0;
  if (!datafile::ReadLe(File(), pointCount)) return fail();
  if (pointCount < kMinPointCount || pointCount > kMaxPointCount) return fail();
  // The array's own count decides how many values the record has.
  if (!datafile::ReadSerialisedArray(File(), channelValues_)) return fail();
  if (header_.secondArrayFlag == 1) {
    if (!datafile::ReadSerialisedArray(File(), secondValues_)) return fail();
  } else {
    secondValues_.clear();
  }
  return true;
}

bool DvmFile::BeginIndexingFile() {
  // The first file of the chain decides whether records carry a second array.
  if (GetFileList().size() == 1) firstFileSecondArrayFlag_ = header_.secondArrayFlag;
  return true;
}

void DvmFile::OnSelectFailed(SelectFailure what) {
  if (what == SelectFailure::FixedPart) {
    Report(datafile::FileProblem::Kind::RecordHeaderDamaged, kRecordHeaderError);
  } else {
    Report(datafile::FileProblem::Kind::RecordDataDamaged, kSampleDataError);
  }
}

}  // namespace datafile
