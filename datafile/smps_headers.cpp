/*
 * Reads typed values out of the raw header block and the fixed record part at set byte offsets.
 * The header's format version goes through LayoutOfVersion to give a layout, which then selects
 * both the byte count and the offset column that DecodeSampleFields uses. A version-268 record
 * also needs DecodeV268Extras for the fields the offset table leaves out. SampleTime works on the
 * decoded fields and picks either the stored calendar date or the start time.
 */
#include "datafile/smps_headers.h"

#include <type_traits>
#include <variant>

#include "datafile/byte_cursor.h"

namespace datafile {
namespace {

using F = SmpsSampleFields;
using Member = std::variant<std::uint16_t F::*, std::int16_t F::*, std::uint32_t F::*, std::int32_t F::*,
                            double F::*, std::string F::*>;

constexpr int kNo = -1;  // the layout does not carry the field

// Where a sample field lies in each layout of the fixed record part.
struct Slot {
  Member member;
  std::size_t textWidth;          // width of a text field
  std::array<int, 4> offset;      // by layout: 262, 263, 266, 268
};

// Offsets stand in the order of the SmpsLayout enumerators, which index them. shortText has two
// rows because its width differs: 20 bytes in versions 263 and 266, 120 in 268. The space it takes
// moves comment from 176 in version 262 to 196 in 263.
const Slot kSlots[] = {
    {&F::recordLength, 0, {0, 0, 0, 0}},
    {&F::startTime, 0, {4, 4, 4, 4}},
    {&F::month, 0, {kNo, kNo, 8, 8}},
    {&F::day, 0, {kNo, kNo, 10, 10}},
    {&F::year, 0, {kNo, kNo, 12, 12}},
    {&F::hour, 0, {kNo, kNo, 14, 14}},
    {&F::minute, 0, {kNo, kNo, 16, 16}},
    {&F::second, 0, {kNo, kNo, 18, 18}},
    {&F::scanUpTime, 0, {8, 8, 20, 20}},
    {&F::retraceTime, 0, {10, 10, 22, 22}},
    {&F::downScanFirst, 0, {12, 12, 24, 24}},
    {&F::scansPerSample, 0, {16, 16, 28, 28}},
    {&F::impactorType, 0, {18, 18, 30, 32}},
    {&F::sheathFlow, 0, {24, 24, 32, 40}},
    {&F::aerosolFlow, 0, {32, 32, 40, 48}},
    {&F::delayTime, 0, {40, 40, 48, 56}},
    {&F::delayTimeFixed, 0, {48, 48, 56, 64}},
    {&F::highVoltage, 0, {56, 56, 64, 72}},
    {&F::lowVoltage, 0, {64, 64, 72, 80}},
    {&F::upperSize, 0, {72, 72, 80, 88}},
    {&F::lowerSize, 0, {80, 80, 88, 96}},
    {&F::density, 0, {88, 88, 96, 104}},
    {&F::title, 80, {96, 96, 104, 112}},
    {&F::shortText, 20, {kNo, 176, 184, kNo}},
    {&F::shortText, 120, {kNo, kNo, kNo, 192}},
    {&F::comment, 256, {176, 196, 204, 312}},
    {&F::statusFlag, 0, {432, 452, 460, 568}},
    {&F::extraInletFlow, 0, {kNo, 456, 464, 576}},
    {&F::sheathTemperature, 0, {kNo, kNo, 472, 584}},
    {&F::sheathPressure, 0, {kNo, kNo, 480, 592}},
    {&F::meanFreePath, 0, {kNo, kNo, 488, 600}},
    {&F::viscosity, 0, {kNo, kNo, 496, 608}},
};

void DecodeSlot(const Slot& slot, std::size_t offset, ByteCursor& c, F& fields) {
  // std::visit passes the member pointer the slot holds, so the type of the field itself decides
  // which read is used and how many bytes it takes.
  std::visit(
      [&](auto member) {
        auto& field = fields.*member;
        using T = std::remove_reference_t<decltype(field)>;
        c.At(offset);
        if constexpr (std::is_same_v<T, std::string>) field = c.Text(slot.textWidth);
        else if constexpr (std::is_same_v<T, double>) field = c.F64();
        else if constexpr (std::is_same_v<T, std::uint16_t>) field = c.U16();
        else if constexpr (std::is_same_v<T, std::int16_t>) field = c.I16();
        else if constexpr (std::is_same_v<T, std::uint32_t>) field = c.U32();
        else field = c.I32();
      },
      slot.member);
}

}  // namespace

std::size_t FixedPartSize(SmpsLayout layout) {
  switch (layout) {
    case SmpsLayout::V262: return 464;
    case SmpsLayout::V263: return 480;
    case SmpsLayout::V266: return SmpsSampleHeader::kSize;
    case SmpsLayout::V268: return Smps2SampleHeader::kSize;
  }
  return 0;
}

// On false `layout` keeps its old value, so the result has to be tested first.
bool LayoutOfVersion(std::uint32_t version, SmpsLayout& layout) {
  switch (version) {
    case 262: layout = SmpsLayout::V262; return true;
    case 263: layout = SmpsLayout::V263; return true;
    case 266: layout = SmpsLayout::V266; return true;
    case 268: layout = SmpsLayout::V268; return true;
    default: return false;
  }
}

void SmpsFileHeader::Decode(const unsigned char* block) {
  ByteCursor c(block, kSize);
  formatVersion = c.At(0).U32();
  previousFile = c.At(4).Text(260);
  sampleCount = c.At(268).U16();
  nextFile = c.At(270).Text(260);
  classifierModel = c.At(536).U16();
  dmaModel = c.At(538).U16();
  dmaInnerRadius = c.At(544).F64();
  dmaOuterRadius = c.At(552).F64();
  dmaLength = c.At(560).F64();
  cpcModel = c.At(568).U16();
  refTemperature = c.At(576).F64();
  refPressure = c.At(584).F64();
  refViscosity = c.At(592).F64();
  refMeanFreePath = c.At(600).F64();
  cpcHighFlow = c.At(608).F64();
  hvPolarity = c.At(618).U16();
  sutherlandConstant = c.At(624).F64();
}

// kSize is 792 here, hiding the base's 632, and the last text ends exactly there: 772 + 20. Decode
// has to be called separately for the first 632 bytes.
void Smps2FileHeader::DecodeExtension(const unsigned char* block) {
  ByteCursor c(block, kSize);
  tubeLength = c.At(632).F64();
  extensionReserved = c.At(640).F64();
  delayTimeAdjust = c.At(648).F64();
  neutralizerModel = c.At(656).I32();
  classifierSerial = c.At(672).Text(20);
  dmaSerial = c.At(692).Text(20);
  reservedSerial = c.At(712).Text(20);
  detectorSerial = c.At(732).Text(20);
  neutralizerSerial = c.At(752).Text(20);
  softwareVersion = c.At(772).Text(20);
}

void DecodeSampleFields(SmpsLayout layout, const unsigned char* part, SmpsSampleFields& fields,
                        double absentSheathGas) {
  // Assigning through the base type clears what the previous record left but does not touch
  // members of a derived header, such as dataRate. The two sheath values set next survive in
  // versions 262 and 263, which have no offset for them, and are overwritten in 266 and 268.
  fields = SmpsSampleFields{};
  fields.sheathTemperature = absentSheathGas;
  fields.sheathPressure = absentSheathGas;
  const auto column = static_cast<std::size_t>(layout);
  ByteCursor c(part, FixedPartSize(layout));
  for (const Slot& slot : kSlots) {
    int offset = slot.offset[column];
    if (offset != kNo) DecodeSlot(slot, static_cast<std::size_t>(offset), c, fields);
  }
}

void Smps2SampleHeader::DecodeV268Extras(const unsigned char* part) {
  ByteCursor c(part, kSize);
  dataRate = c.At(30).U16();
  relativeHumidity = c.At(616).F64();
  // One seek, then four consecutive reads at 644, 648, 652 and 656.
  c.At(644);
  for (auto& d : phaseDurations) d = c.U32();
  purgeTime = c.At(692).U32();
}

void Smps2SampleHeader::SetDateFromStartTime() {
  // Cleared first, so that a start time without a local time does not leave the record's own date
  // standing.
  month = day = year = hour = minute = second = 0;
  auto tm = platform::ToLocalTime(startTime);
  if (!tm) return;
  // tm_mon counts from 0 and tm_year from 1900: 0 and 124 become month 1 of 2024.
  month = static_cast<std::int16_t>(tm->tm_mon + 1);
  day = static_cast<std::int16_t>(tm->tm_mday);
  year = static_cast<std::int16_t>(tm->tm_year + 1900);
  hour = static_cast<std::int16_t>(tm->tm_hour);
  minute = static_cast<std::int16_t>(tm->tm_min);
  second = static_cast<std::int16_t>(tm->tm_sec);
}

// Layouts below 266 hold no date fields and DecodeSampleFields leaves them zero, hence the version
// test before they are converted.
platform::CalendarTime SampleTime(std::uint32_t formatVersion, const SmpsSampleFields& sample) {
  if (formatVersion >= 266) {
    platform::CalendarFields f{sample.year, sample.month, sample.day, sample.hour, sample.minute, sample.second};
    if (auto t = platform::MakeLocalTime(f)) return *t;
  }
  return sample.startTime;
}

}  // namespace datafile
