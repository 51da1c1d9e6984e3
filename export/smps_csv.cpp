#include "export/smps_csv.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/columns.h"
#include "export/cpc_status.h"
#include "platform/number_format.h"

using platform::AppendInt;
using platform::AppendUInt;

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kMissing = "-1.0";  // cell of a bin beyond a sample's array

// One row of the sample table: the label, then each sample's cell, one
// separator before the first cell and three before every later one, so that
// sample n's cell stands above its "Diameter #n" column. The cell of a sample
// whose record could not be read stays empty, unless the row is one that
// every sample has (its number).
template <class Cell>
void TableRow(platform::TextOutputFile& out, std::string_view label, const SmpsSampleArray& samples,
              char sep, Cell cell, bool everySample = false) {
  std::string& b = out.Buffer();
  b += label;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    b.append(i == 0 ? 1 : 3, sep);
    if (everySample || samples[i].readable) cell(b, samples[i]);
  }
  b += kLineEnd;
  out.Commit();
}

// The raw-data section prints the samples' arrays across: row k takes
// element k of every sample's three arrays, and each array is a heap block
// of its own. Read in that order, nearly every cell costs a cache miss and a
// page translation of its own. The rows are therefore written in bands:
// each array's part of a band is first copied in one short run (a few cache
// lines of one page) into buffers laid out row by row, which the rows then
// read straight through.
constexpr std::size_t kBandRows = 32;

// One sample's arrays as the raw-data rows read them; empty for a sample
// whose record could not be read.
struct RawColumn {
  bool readable = false;
  std::span<const double> diameters;
  std::span<const std::uint32_t> counts;
  std::span<const std::uint32_t> deadTimes;
};

// Copies the elements [first, first + rows) that `values` has into column
// `column` of a band of `columns` columns; cells beyond the array are never
// printed and stay as they are.
template <class T>
void CopyBand(std::span<const T> values, std::size_t first, std::size_t rows, std::size_t column,
              std::size_t columns, T* band) {
  const std::size_t end = std::min(values.size(), first + rows);
  for (std::size_t k = first; k < end; ++k) band[(k - first) * columns + column] = values[k];
}

}  // namespace

std::string SampleDateText(platform::CalendarTime time) {
  auto tm = platform::ToLocalTime(time);
  return tm ? platform::FormatTime("%x", *tm) : std::string();
}

std::string SampleTimeText(platform::CalendarTime time) {
  auto tm = platform::ToLocalTime(time);
  return tm ? platform::FormatTime("%X", *tm) : std::string();
}

std::string ImpactorTypeText(std::uint16_t impactorType) {
  if (impactorType == 1) return "None";
  std::string text = "0.0";
  AppendInt(text, impactorType);
  return text;
}

void WriteSmpsHeaderBlock(platform::TextOutputFile& out, const SmpsHeaderValues& v) {
  using H = columns::SmpsHeaderColumn;
  std::string& b = out.Buffer();
  for (std::size_t i = 0; i < static_cast<std::size_t>(H::Count); ++i) {
    const auto id = static_cast<H>(i);
    const columns::Column& c = columns::Of(id);
    b += c.label;
    b += ',';
    switch (id) {
      case H::SampleFile: b += v.sampleFile; break;
      case H::ClassifierModel: columns::AppendInteger(b, c, v.classifierModel); break;
      case H::DmaModel: columns::AppendInteger(b, c, v.dmaModel); break;
      case H::DmaInnerRadius: columns::AppendNumber(b, c, v.dmaInnerRadius); break;
      case H::DmaOuterRadius: columns::AppendNumber(b, c, v.dmaOuterRadius); break;
      case H::DmaLength: columns::AppendNumber(b, c, v.dmaLength); break;
      case H::CpcModel: columns::AppendInteger(b, c, v.cpcModel); break;
      case H::RefViscosity: columns::AppendNumber(b, c, v.refViscosity); break;
      case H::RefMeanFreePath: columns::AppendNumber(b, c, v.refMeanFreePath); break;
      case H::RefTemperature: columns::AppendNumber(b, c, v.refTemperature); break;
      case H::RefPressure: columns::AppendNumber(b, c, v.refPressure); break;
      default: b += c.fixed; break;
    }
    b += kLineEnd;
  }
  out.Commit();
}

namespace {

// Both readers offer the header values under the same names.
template <class Reader>
SmpsHeaderValues HeaderValuesOf(const Reader& reader) {
  SmpsHeaderValues v;
  v.sampleFile = reader.GetFileName();
  v.classifierModel = reader.GetClassifierModel();
  v.dmaModel = reader.GetDmaModel();
  v.dmaInnerRadius = reader.GetDmaInnerRadius();
  v.dmaOuterRadius = reader.GetDmaOuterRadius();
  v.dmaLength = reader.GetDmaLength();
  v.cpcModel = reader.GetCpcModel();
  v.refViscosity = reader.GetRefViscosity();
  v.refMeanFreePath = reader.GetRefMeanFreePath();
  v.refTemperature = reader.GetRefTemperature();
  v.refPressure = reader.GetRefPressure();
  return v;
}

}  // namespace

SmpsHeaderValues SmpsHeaderValuesOf(const datafile::SmpsFile& reader) { return HeaderValuesOf(reader); }
SmpsHeaderValues SmpsHeaderValuesOf(const datafile::Smps2File& reader) { return HeaderValuesOf(reader); }

void WriteSmpsHeader(platform::TextOutputFile& out, const datafile::SmpsFile* reader) {
  if (reader != nullptr) WriteSmpsHeaderBlock(out, HeaderValuesOf(*reader));
}

void WriteSmps2Header(platform::TextOutputFile& out, const datafile::Smps2File* reader) {
  if (reader != nullptr) WriteSmpsHeaderBlock(out, HeaderValuesOf(*reader));
}

double SampleReal(columns::SmpsColumn column, const SMPSSample& r) {
  using C = columns::SmpsColumn;
  switch (column) {
    case C::SheathFlow: return r.sheathFlow * 60000.0;  // m^3/s in L/min
    case C::AerosolFlow: return r.aerosolFlow * 60000.0;
    case C::CpcInletFlow: return r.cpcInletFlow;
    case C::CpcSampleFlow: return r.cpcSampleFlow;
    case C::LowVoltage: return r.lowVoltage;
    case C::HighVoltage: return r.highVoltage;
    case C::LowerSize: return r.lowerSize;
    case C::UpperSize: return r.upperSize;
    case C::Density: return r.density;
    case C::DelayTime: return r.delayTime;
    case C::TransitTime: return r.transitTime;
    case C::ImpactorD50: return r.impactorD50;
    case C::SheathTemperature: return r.sheathTemperature;
    case C::SheathPressure: return r.sheathPressure;
    case C::RelativeHumidity: return r.relativeHumidity;
    case C::TubeLength: return r.tubeLength;
    case C::DelayTimeAdjust: return r.delayTimeAdjust;
    // The gas values the calculator used: the sample's own when recorded.
    case C::Viscosity: return r.viscosity > 0.0 ? r.viscosity : r.refViscosity;
    case C::MeanFreePath: return r.meanFreePath > 0.0 ? r.meanFreePath : r.refMeanFreePath;
    default: return static_cast<double>(SampleInteger(column, r));
  }
}

std::int64_t SampleInteger(columns::SmpsColumn column, const SMPSSample& r) {
  using C = columns::SmpsColumn;
  switch (column) {
    case C::ScanUpTime: return r.scanUpTime;
    case C::RetraceTime: return r.retraceTime;
    case C::DownScanFirst: return r.downScanFirst != 0 ? 1 : 0;
    case C::ScansPerSample: return r.scansPerSample;
    case C::StatusWord: return static_cast<std::uint16_t>(r.statusFlag);
    case C::PurgeTime: return static_cast<std::uint32_t>(r.purgeTime);
    case C::NeutralizerModel: return r.neutralizerModel;
    case C::Readable: return r.readable ? 1 : 0;
    default: return 0;
  }
}

void AppendSampleText(std::string& b, columns::SmpsColumn column, const SMPSSample& r, std::uint16_t cpcModel) {
  using C = columns::SmpsColumn;
  switch (column) {
    case C::Date: b += SampleDateText(r.startTime); break;
    case C::StartTime: b += SampleTimeText(r.startTime); break;
    case C::DownScanFirst: b += r.downScanFirst != 0 ? "TRUE" : "FALSE"; break;
    case C::ImpactorType: b += ImpactorTypeText(r.impactorType); break;
    case C::Title: b += r.title; break;
    case C::StatusFlag: b += DecodeStatusFlag(cpcModel, static_cast<std::uint16_t>(r.statusFlag)); break;
    case C::Comment: b += r.comment; break;
    case C::SoftwareVersion: b += r.softwareVersion; break;
    case C::HvPolarity: b += r.hvPolarity == 2 ? "POS" : "NEG"; break;
    case C::ClassifierSerial: b += r.classifierSerial; break;
    case C::NeutralizerSerial: b += r.neutralizerSerial; break;
    case C::DmaSerial: b += r.dmaSerial; break;
    case C::DetectorSerial: b += r.detectorSerial; break;
    default: break;
  }
}

namespace {

// A sample's cell in a row of the sample table, as the column prints it.
void SampleCell(std::string& b, columns::SmpsColumn id, const columns::Column& c, const SMPSSample& r,
                std::uint16_t cpcModel) {
  switch (c.print) {
    case columns::Print::Real:
    case columns::Print::Fixed: columns::AppendNumber(b, c, SampleReal(id, r)); break;
    case columns::Print::Int:
    case columns::Print::UInt: columns::AppendInteger(b, c, SampleInteger(id, r)); break;
    default: AppendSampleText(b, id, r, cpcModel); break;
  }
}

}  // namespace

void WriteSampleTable(platform::TextOutputFile& out, SmpsSampleArray& samples, std::uint16_t cpcModel,
                      SmpsCsvKind kind, char sep) {
  if (!out.Good()) return;
  using C = columns::SmpsColumn;
  const SmpsSampleArray& s = samples;
  // The rows in the table's order; the raw data stand before "Comment".
  for (std::size_t i = 0; i < static_cast<std::size_t>(C::Count); ++i) {
    const auto id = static_cast<C>(i);
    const columns::Column& c = columns::Of(id);
    if ((c.where & columns::kCsv) == 0) continue;
    if (id == C::Comment) WriteRawData(out, s, kind, sep);
    if (id == C::SampleNumber) {
      std::size_t number = 0;
      TableRow(
          out, c.label, s, sep, [&](std::string& b, const SMPSSample&) { columns::AppendInteger(b, c, ++number); },
          /*everySample=*/true);
    } else {
      TableRow(out, c.label, s, sep,
               [&](std::string& b, const SMPSSample& r) { SampleCell(b, id, c, r, cpcModel); });
    }
  }
  SmpsSampleArray().swap(samples);  // empty, and give the memory back
}

namespace {

// The title line of the raw-data section: the time column, then each
// sample's three columns with its number.
void WriteRawDataTitle(platform::TextOutputFile& out, std::size_t samples, char sep) {
  std::string& b = out.Buffer();
  b += "Raw Data - Time(s)";
  b += sep;
  for (std::size_t n = 1; n <= samples; ++n) {
    b += "Diameter #";
    AppendUInt(b, n);
    b += sep;
    b += columns::Label(columns::SmpsCountsColumn::Counts);
    b += " #";
    AppendUInt(b, n);
    b += sep;
    b += columns::Label(columns::SmpsCountsColumn::DeadTime);
    b += " #";
    AppendUInt(b, n);
    b += sep;
  }
  b += kLineEnd;
  out.Commit();
}

// Each sample's arrays as the rows read them, and in `rows` the number of
// rows: the longest counts array of the samples.
std::vector<RawColumn> RawColumnsOf(const SmpsSampleArray& samples, std::size_t& rows) {
  std::vector<RawColumn> columns(samples.size());
  rows = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SMPSSample& r = samples[i];
    rows = std::max(rows, r.rawCounts.size());
    if (!r.readable) continue;
    RawColumn& c = columns[i];
    c.readable = true;
    c.diameters = {r.binDiameters.values().data(), r.binDiameters.size()};
    c.counts = {r.rawCounts.values().data(), r.rawCounts.size()};
    c.deadTimes = {r.deadTimes.values().data(), r.deadTimes.size()};
  }
  return columns;
}

// The buffers of a band, laid out row by row.
struct Band {
  explicit Band(std::size_t cells)
      : diameters(std::make_unique_for_overwrite<double[]>(cells)),
        counts(std::make_unique_for_overwrite<std::uint32_t[]>(cells)),
        deadTimes(std::make_unique_for_overwrite<std::uint32_t[]>(cells)) {}

  // Copies the rows [first, first + rows) of every readable sample's arrays.
  void Fill(const std::vector<RawColumn>& columns, std::size_t first, std::size_t rows) {
    const std::size_t columnCount = columns.size();
    for (std::size_t i = 0; i < columnCount; ++i) {
      const RawColumn& c = columns[i];
      if (!c.readable) continue;
      // A row reads the diameter of a sample that shares the array of the
      // sample before it from the text already formatted (WriteRawData).
      if (i == 0 || c.diameters.data() != columns[i - 1].diameters.data()) {
        CopyBand(c.diameters, first, rows, i, columnCount, diameters.get());
      }
      CopyBand(c.counts, first, rows, i, columnCount, counts.get());
      CopyBand(c.deadTimes, first, rows, i, columnCount, deadTimes.get());
    }
  }

  std::unique_ptr<double[]> diameters;
  std::unique_ptr<std::uint32_t[]> counts, deadTimes;
};

}  // namespace

void WriteRawData(platform::TextOutputFile& out, const SmpsSampleArray& samples, SmpsCsvKind kind,
                  char sep) {
  WriteRawDataTitle(out, samples.size(), sep);
  std::string& b = out.Buffer();
  const std::size_t columnCount = samples.size();
  std::size_t rows = 0;
  const std::vector<RawColumn> columns = RawColumnsOf(samples, rows);
  Band band(std::min(rows, kBandRows) * columnCount);
  const auto& bandDiameters = band.diameters;
  const auto& bandCounts = band.counts;
  const auto& bandDeadTimes = band.deadTimes;

  // The ".S82" time column counts in a single-precision accumulator, as the
  // instrument software does; ".S80" prints tenths of a second.
  float accumulator = 0.0f;
  std::string formatted;
  for (std::size_t first = 0; first < rows; first += kBandRows) {
    const std::size_t bandRows = std::min(kBandRows, rows - first);
    band.Fill(columns, first, bandRows);
    for (std::size_t row = 0; row < bandRows; ++row) {
      const std::size_t k = first + row;
      const double* diameters = bandDiameters.get() + row * columnCount;
      const std::uint32_t* counts = bandCounts.get() + row * columnCount;
      const std::uint32_t* deadTimes = bandDeadTimes.get() + row * columnCount;
      platform::RowText line(b);
      if (kind == SmpsCsvKind::S82) {
        accumulator += 2.0f;
        line.Fixed(static_cast<double>(accumulator / 100.0f), 2);
      } else {
        line.Fixed(static_cast<double>(static_cast<float>(static_cast<double>(k + 1) / 10.0)), 1);
      }
      line.Char(sep);
      // Samples that share one diameter array print the same text in a row:
      // it is formatted once for a run of them.
      const double* formattedArray = nullptr;
      for (std::size_t i = 0; i < columnCount; ++i) {
        const RawColumn& c = columns[i];
        if (!c.readable) {
          line.Char(sep).Char(sep).Char(sep);
          continue;
        }
        if (k < c.diameters.size()) {
          if (c.diameters.data() != formattedArray) {
            formatted.clear();
            platform::AppendFixed(formatted, diameters[i], 6);
            formattedArray = c.diameters.data();
          }
          line.Text(formatted);
        } else {
          line.Text(kMissing);
        }
        line.Char(sep);
        if (k < c.counts.size()) {
          line.Int(counts[i]);
        } else {
          line.Text(kMissing);
        }
        line.Char(sep);
        if (k < c.deadTimes.size()) {
          line.Int(deadTimes[i]);
        } else {
          line.Text(kMissing);
        }
        line.Char(sep);
      }
      line.Text(kLineEnd);
      line.Flush();
      out.Commit();
    }
  }
}
