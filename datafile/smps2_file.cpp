#include "datafile/smps2_file.h"


namespace datafile {
namespace {

const ReaderTraits kSmps2Traits{
    Smps2File::kSignature,
    SmpsFileHeader::kSize,  // the header block's size follows its version
    /*emptyFileCheck=*/false,
    /*asksChainQuestion=*/false,
    platform::OpenMode::Read,
    platform::Share::DenyWrite,
    platform::OpenMode::ReadWrite,
    platform::Share::DenyNone,
    /*maxRecords=*/65535,
};

// Format versions above this one have the 792-byte header block.
constexpr std::uint32_t kLastShortHeaderVersion = 266;
// A version whose header block is known but whose records have no layout.
constexpr std::uint32_t kVersionWithoutRecords = 267;

}  // namespace

Smps2File::Smps2File() : SmpsReaderBase(kSmps2Traits) {}

void Smps2File::RefuseUnreadableHeader() {
  CloseDataFile();
  Report(FileProblem::Kind::HeaderUnreadable, kHeaderUnreadableText);
}

bool Smps2File::ReadHeaderBlock() {
  MarkOpen();
  if (!ReadSignature()) {
    CloseDataFile();
    return false;
  }
  headerOffset_ = static_cast<std::uint32_t>(File().Position());
  unsigned char versionBytes[4];
  if (File().Read(versionBytes, sizeof versionBytes) != sizeof versionBytes) {
    RefuseUnreadableHeader();
    return false;
  }
  std::uint32_t version = static_cast<std::uint32_t>(versionBytes[0]) |
                          static_cast<std::uint32_t>(versionBytes[1]) << 8 |
                          static_cast<std::uint32_t>(versionBytes[2]) << 16 |
                          static_cast<std::uint32_t>(versionBytes[3]) << 24;
  const std::size_t size = version > kLastShortHeaderVersion ? Smps2FileHeader::kSize : SmpsFileHeader::kSize;
  headerBlock_.assign(size, 0);
  // A header block cut short cannot be told from a damaged one: the file is
  // refused as one whose header cannot be read.
  if (!File().Seek(headerOffset_, platform::SeekFrom::Start) || File().Read(headerBlock_.data(), size) != size) {
    RefuseUnreadableHeader();
    return false;
  }
  if (!AcceptHeaderBlock()) {
    CloseDataFile();
    return false;
  }
  return true;
}

bool Smps2File::AcceptHeaderBlock() {
  header_.Decode(headerBlock_.data());
  if (headerBlock_.size() >= Smps2FileHeader::kSize) header_.DecodeExtension(headerBlock_.data());
  return AcceptSmpsVersion(header_.formatVersion, 268);
}

bool Smps2File::BeginIndexingFile() {
  if (header_.formatVersion != kVersionWithoutRecords) return true;
  // No record layout is known for this version; presenting its records would
  // mean presenting the fields of another sample.
  Report(FileProblem::Kind::NoRecordLayout,
         "The samples of the file " + GetFileName() +
             " cannot be read because no record layout is known for its format version 267; "
             "the file contributes no samples.");
  return false;
}

std::uint32_t Smps2File::FixedPartFileSize() const {
  SmpsLayout layout;
  return LayoutOfVersion(header_.formatVersion, layout) ? static_cast<std::uint32_t>(FixedPartSize(layout)) : 0;
}

bool Smps2File::ReadFixedPart() {
  SmpsLayout layout;
  if (!LayoutOfVersion(header_.formatVersion, layout)) return false;
  unsigned char part[Smps2SampleHeader::kSize] = {};
  if (!ReadFixedBytes(part, FixedPartSize(layout))) return false;
  // The older layouts lack the sheath gas state: -100 marks it unknown.
  DecodeSampleFields(layout, part, sample_, -100.0);
  sample_.recordedDate = {sample_.year, sample_.month, sample_.day, sample_.hour, sample_.minute, sample_.second};
  if (layout == SmpsLayout::V268) {
    sample_.DecodeV268Extras(part);
    return sample_.startTime >= 1;
  }
  sample_.SetDateFromStartTime();
  return true;
}

bool Smps2File::ReadVariablePart() {
  // The current record's arrays change only when both arrays read.
  if (!ReadRecordArray(countsRead_)) return false;
  if (header_.formatVersion >= 268) {
    if (!ReadRecordArray(deadTimesRead_)) return false;
  } else {
    deadTimesRead_.assign(countsRead_.size(), 0);
  }
  rawCounts_.swap(countsRead_);
  deadTimes_.swap(deadTimesRead_);
  return true;
}

}  // namespace datafile
