#pragma once
// Header block and fixed record part of the mobility sizer files (".S80" and
// ".S82"), shared by SmpsFile and Smps2File.
//
// Both formats start with the same signature and the same 632-byte header
// block; ".S82" files of version 267 and above extend the block to 792 bytes.
// The fixed record part comes in four layouts: 464 bytes (version 262), 480
// (263), 504 (266) and 1200 (268). One table tells where each sample field
// lies in each layout, so every layout is decoded into the same in-memory
// fields by the same code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/archive.h"
#include "datafile/data_file.h"
#include "platform/calendar.h"

namespace datafile {

inline constexpr const char* kSmpsSignature = "SMPS (C) QRB Inc. 1999-566B5E90-CDEA-11CF-9AA0-0000C9251D64\r\n";

// Layouts of the fixed record part.
enum class SmpsLayout { V262, V263, V266, V268 };

// Bytes of a fixed record part of `layout`: 464, 480, 504 or 1200.
std::size_t FixedPartSize(SmpsLayout layout);

// The record layout of a format version: 262, 263, 266 and 268 have one;
// false for every other version.
bool LayoutOfVersion(std::uint32_t version, SmpsLayout& layout);

// Header block, 632 bytes from file offset 62.
struct SmpsFileHeader {
  static constexpr std::size_t kSize = 632;
  std::uint32_t formatVersion = 0;
  std::string previousFile;
  std::uint16_t sampleCount = 0;
  std::string nextFile;
  std::uint16_t classifierModel = 0;
  std::uint16_t dmaModel = 0;
  double dmaInnerRadius = 0;
  double dmaOuterRadius = 0;
  double dmaLength = 0;
  std::uint16_t cpcModel = 0;
  double refTemperature = 0;   // K
  double refPressure = 0;      // kPa
  double refViscosity = 0;     // Pa s
  double refMeanFreePath = 0;  // m
  double cpcHighFlow = 0;      // L/min
  std::uint16_t hvPolarity = 0;  // 2 = positive
  double sutherlandConstant = 0;  // K

  // Decodes the first kSize bytes of `block`.
  void Decode(const unsigned char* block);
};

// The 792-byte header block of ".S82" versions above 266: the 632 bytes
// above, then the instrument's identification. A 632-byte block leaves the
// extension as it was.
struct Smps2FileHeader : SmpsFileHeader {
  static constexpr std::size_t kSize = 792;
  double tubeLength = -1;
  double extensionReserved = 0.43;
  double delayTimeAdjust = 0;  // s
  std::int32_t neutralizerModel = -1;
  std::string classifierSerial;
  std::string dmaSerial;
  std::string reservedSerial;
  std::string detectorSerial;
  std::string neutralizerSerial;
  std::string softwareVersion;

  // Decodes bytes 632..791 of a 792-byte `block`.
  void DecodeExtension(const unsigned char* block);
};

// The sample fields that every layout of the fixed record part can carry.
struct SmpsSampleFields {
  std::uint32_t recordLength = 0;
  std::int32_t startTime = 0;  // seconds since 1970-01-01 00:00 UTC
  std::int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;  // local time
  std::uint16_t scanUpTime = 0;
  std::uint16_t retraceTime = 0;
  std::uint32_t downScanFirst = 0;
  std::uint16_t scansPerSample = 0;
  std::uint16_t impactorType = 0;
  double sheathFlow = 0;   // m^3/s
  double aerosolFlow = 0;  // m^3/s
  double delayTime = 0;    // s
  std::uint32_t delayTimeFixed = 0;
  double highVoltage = 0;
  double lowVoltage = 0;
  double upperSize = 0;  // nm
  double lowerSize = 0;  // nm
  double density = 0;    // g/cm^3
  std::string title;
  std::string shortText;
  std::string comment;
  std::uint16_t statusFlag = 0;
  double extraInletFlow = 0;
  double sheathTemperature = 0;
  double sheathPressure = 0;
  double meanFreePath = 0;
  double viscosity = 0;
};

// Decodes a fixed record part of `layout` (FixedPartSize(layout) bytes at
// `part`) into `fields`. Fields the layout does not carry are set: texts
// empty, numbers 0, date and time fields 0, except the sheath gas temperature
// and pressure, which take `absentSheathGas`.
void DecodeSampleFields(SmpsLayout layout, const unsigned char* part, SmpsSampleFields& fields,
                        double absentSheathGas);

// The sample header of ".S80" files: the fields in the version-266 layout.
struct SmpsSampleHeader : SmpsSampleFields {
  static constexpr std::size_t kSize = 504;
  static constexpr std::size_t kDelayTimeOffset = 48;
  // The 504 bytes of a version-266 record exactly as read (zeros for the
  // older layouts). Writing a recomputed delay time back rewrites these, so
  // nothing but the delay time changes in the file.
  std::array<unsigned char, kSize> raw{};
};

// The sample header of ".S82" files: the 1200-byte layout of version 268.
// Fields that only version 268 carries keep their values while records of
// older layouts are read.
struct Smps2SampleHeader : SmpsSampleFields {
  static constexpr std::size_t kSize = 1200;
  std::uint16_t dataRate = 10;  // raw-data bins per second
  std::array<std::uint32_t, 4> phaseDurations{};  // ms
  std::uint32_t purgeTime = 0;
  double relativeHumidity = 0;

  // Decodes the fields only the version-268 layout carries.
  void DecodeV268Extras(const unsigned char* part);
  // Sets month .. second to the local calendar fields of the start time
  // (zeros when it has none).
  void SetDateFromStartTime();

  // The date and time fields as the record holds them (zeros for layouts
  // without them), before SetDateFromStartTime replaces them: with the start
  // time they tell the recording PC's offset from UTC.
  platform::CalendarFields recordedDate{};
};

// The start of a sample as calendar time. Versions 266 and above: from its
// local date and time fields, when they name a valid local time; otherwise,
// and below 266, its start time.
platform::CalendarTime SampleTime(std::uint32_t formatVersion, const SmpsSampleFields& sample);

// What the two mobility sizer readers share: the header and sample accessors,
// the chain-walk hooks and the bounded reads of a record's arrays.
template <class FileHeaderT, class SampleHeaderT>
class SmpsReaderBase : public DataFile {
 public:
  // Number of samples in the file that holds the current sample.
  std::uint16_t GetFileSampleCount() const { return header_.sampleCount; }
  std::uint32_t GetFormatVersion() const { return header_.formatVersion; }
  std::uint16_t GetClassifierModel() const { return header_.classifierModel; }
  std::uint16_t GetDmaModel() const { return header_.dmaModel; }
  double GetDmaInnerRadius() const { return header_.dmaInnerRadius; }
  double GetDmaOuterRadius() const { return header_.dmaOuterRadius; }
  double GetDmaLength() const { return header_.dmaLength; }
  std::uint16_t GetCpcModel() const { return header_.cpcModel; }
  double GetRefTemperature() const { return header_.refTemperature; }
  double GetRefPressure() const { return header_.refPressure; }
  double GetRefViscosity() const { return header_.refViscosity; }
  double GetRefMeanFreePath() const { return header_.refMeanFreePath; }
  std::uint16_t GetHvPolarity() const { return header_.hvPolarity; }

  platform::CalendarTime GetSampleTime() const { return SampleTime(header_.formatVersion, sample_); }
  std::uint16_t GetScanUpTime() const { return sample_.scanUpTime; }
  std::uint16_t GetRetraceTime() const { return sample_.retraceTime; }
  std::uint32_t GetDownScanFirst() const { return sample_.downScanFirst; }
  std::uint16_t GetScansPerSample() const { return sample_.scansPerSample; }
  std::uint16_t GetImpactorType() const { return sample_.impactorType; }
  double GetSheathFlow() const { return sample_.sheathFlow; }
  double GetAerosolFlow() const { return sample_.aerosolFlow; }
  double GetDelayTime() const { return sample_.delayTime; }
  double GetHighVoltage() const { return sample_.highVoltage; }
  double GetLowVoltage() const { return sample_.lowVoltage; }
  double GetUpperSize() const { return sample_.upperSize; }
  double GetLowerSize() const { return sample_.lowerSize; }
  double GetDensity() const { return sample_.density; }
  std::string GetTitle() const { return sample_.title; }
  std::string GetComment() const { return sample_.comment; }
  std::uint16_t GetStatusFlag() const { return sample_.statusFlag; }
  double GetSheathTemperature() const { return sample_.sheathTemperature; }
  double GetSheathPressure() const { return sample_.sheathPressure; }
  double GetMeanFreePath() const { return sample_.meanFreePath; }
  double GetViscosity() const { return sample_.viscosity; }
  const std::vector<std::uint32_t>& GetRawCounts() const { return rawCounts_; }

  // With `skip`, records are checked as ever but their arrays (counts, dead
  // times) are not read: the samples' arrays are empty. For callers that need
  // the samples' times and settings alone.
  void SkipArrays(bool skip) { skipArrays_ = skip; }

  static constexpr const char* kNotSmpsText = "Cannot open the file because it is not a valid SMPS file.";
  static constexpr const char* kHeliotraxText = "Cannot open the file because it is a Heliotrax file.";

  // The decoded header block and sample header.
  const FileHeaderT& Header() const { return header_; }
  const SampleHeaderT& Sample() const { return sample_; }

 protected:
  explicit SmpsReaderBase(const ReaderTraits& traits) : DataFile(traits) {}

  std::uint32_t HeaderRecordCount() const override { return header_.sampleCount; }
  std::string HeaderPreviousName() const override { return header_.previousFile; }
  std::string HeaderNextName() const override { return header_.nextFile; }
  std::uint32_t FixedRecordLength() const override { return sample_.recordLength; }

  // The version rule of the mobility sizer formats: 262 up to `newest`,
  // except 264 and 265, which another instrument writes. A problem tells why a
  // file is refused.
  bool AcceptSmpsVersion(std::uint32_t version, std::uint32_t newest) {
    if (version < 262 || version > newest) {
      Report(FileProblem::Kind::NotThisFormat, kNotSmpsText);
      return false;
    }
    if (version == 264 || version == 265) {
      Report(FileProblem::Kind::OtherInstrument, kHeliotraxText);
      return false;
    }
    return true;
  }

  // Reads `size` bytes of a fixed record part at the current position,
  // noting where the record starts.
  bool ReadFixedBytes(unsigned char* buffer, std::size_t size) {
    recordStart_ = File().Position();
    return File().Read(buffer, size) == size;
  }
  // Reads a serialised array of uint32 at the current position into `read`,
  // a vector of the reader's that the record's values are swapped with once
  // the whole record has been read. False unless the array ends within the
  // current record (and the file); `read` then holds nothing of use. Reading
  // into vectors kept from record to record allocates nothing per record once
  // they have grown to the records' size.
  bool ReadRecordArray(std::vector<std::uint32_t>& read) {
    if (skipArrays_) read.clear();
    const bool done = skipArrays_ ? SkipSerialisedArray<std::uint32_t>(File()) : ReadSerialisedArray(File(), read);
    return done && File().Position() <= recordStart_ + sample_.recordLength;
  }

  FileHeaderT header_;
  SampleHeaderT sample_;
  std::vector<std::uint32_t> rawCounts_;
  std::vector<std::uint32_t> countsRead_;  // the counts of the record being read
  std::uint64_t recordStart_ = 0;
  bool skipArrays_ = false;
};

}  // namespace datafile
