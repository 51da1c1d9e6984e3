#include "datafile/smps_file.h"

#include <cmath>
#include <cstring>
#include <string>

#include "datafile/byte_cursor.h"
#include "smpscalc/smps_calc.h"

namespace datafile {
namespace {

const ReaderTraits kSmpsTraits{
    SmpsFile::kSignature,
    SmpsFileHeader::kSize,
    /*emptyFileCheck=*/false,
    /*asksChainQuestion=*/false,
    platform::OpenMode::Read,
    platform::Share::DenyWrite,
    platform::OpenMode::ReadWrite,
    platform::Share::DenyNone,
    /*maxRecords=*/65535,
};

}  // namespace

SmpsFile::SmpsFile() : SmpsReaderBase(kSmpsTraits) {}

bool SmpsFile::AcceptHeaderBlock() {
  header_.Decode(headerBlock_.data());
  return AcceptSmpsVersion(header_.formatVersion, 266);
}

std::uint32_t SmpsFile::FixedPartFileSize() const {
  SmpsLayout layout;
  return LayoutOfVersion(header_.formatVersion, layout) ? static_cast<std::uint32_t>(FixedPartSize(layout)) : 0;
}

bool SmpsFile::ReadFixedPart() {
  SmpsLayout layout;
  if (!LayoutOfVersion(header_.formatVersion, layout) || layout == SmpsLayout::V268) return false;
  unsigned char part[SmpsSampleHeader::kSize] = {};
  const std::size_t size = FixedPartSize(layout);
  if (!ReadFixedBytes(part, size)) return false;
  DecodeSampleFields(layout, part, sample_, 0.0);
  if (layout != SmpsLayout::V266) {
    sample_.raw.fill(0);
    return true;
  }
  std::memcpy(sample_.raw.data(), part, SmpsSampleHeader::kSize);
  // A version-266 record must carry a start time; one without ends the
  // records of its file.
  return sample_.startTime >= 1;
}

bool SmpsFile::ReadVariablePart() {
  if (!ReadRecordArray(countsRead_)) return false;
  rawCounts_.swap(countsRead_);
  return true;
}

void SmpsFile::OnFixedPartLoaded(std::uint32_t n, const RecordIndexEntry& entry) {
  if (sample_.delayTimeFixed != 0) return;
  const smpsCalc calc;
  const auto td = calc.DelayTime(header_.classifierModel, header_.cpcModel, sample_.aerosolFlow);
  // A counter the delay-time tables do not list defines no delay time: the
  // stored one stays, and the file is left alone.
  if (!td) return;
  if (*td == sample_.delayTime) return;  // a NaN on either side differs
  sample_.delayTime = *td;
  // Only version-266 files hold the 504-byte header that is rewritten; older
  // layouts keep the recomputed value in memory. Without write access (the
  // handle of the first open, or a chain on read-only storage) nothing is
  // written, and a value that is not finite is never written to a file.
  if (header_.formatVersion != 266 || !File().CanWrite() || !std::isfinite(*td)) return;
  // The conversion goes on with the recomputed value either way; a file that
  // could not be brought up to date is said once.
  if (!WriteBackSampleHeader(entry.recordOffset) && !writeBackFailureShown_) {
    writeBackFailureShown_ = true;
    Report(FileProblem::Kind::DelayTimeNotWritten,
           "The recomputed delay time of sample " + std::to_string(n + 1) + " could not be written to " +
               GetFileName() + "; the file was not updated. The CSV holds the recomputed value.");
  }
}

bool SmpsFile::WriteBackSampleHeader(std::uint32_t recordOffset) {
  ByteWriter(sample_.raw.data(), sample_.raw.size()).Put(SmpsSampleHeader::kDelayTimeOffset, sample_.delayTime);
  const bool written =
      File().Seek(recordOffset, platform::SeekFrom::Start) && File().Write(sample_.raw.data(), sample_.raw.size());
  // The counts follow the sample header, whatever the write did.
  File().Seek(static_cast<std::int64_t>(recordOffset) + static_cast<std::int64_t>(SmpsSampleHeader::kSize),
       platform::SeekFrom::Start);
  return written;
}

}  // namespace datafile
