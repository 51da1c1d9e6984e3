#include "export/smps_csv.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/cpc_status.h"
#include "platform/number_format.h"

using platform::AppendInt;
using platform::AppendReal;
using platform::AppendUInt;

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kMissing = "-1.0";  // cell of a bin beyond a sample's array

void HeaderLine(std::string& out, const char* label, const std::string& value) {
  out += label;
  out += ',';
  out += value;
  out += kLineEnd;
}

void HeaderLine(std::string& out, const char* label, double value) {
  out += label;
  out += ',';
  AppendReal(out, value);
  out += kLineEnd;
}

void HeaderLine(std::string& out, const char* label, std::uint16_t value) {
  out += label;
  out += ',';
  AppendUInt(out, value);
  out += kLineEnd;
}

// One row of the sample table: the label, then each sample's cell, one
// separator before the first cell and three before every later one, so that
// sample n's cell stands above its "Diameter #n" column. The cell of a sample
// whose record could not be read stays empty, unless the row is one that
// every sample has (its number).
template <class Cell>
void TableRow(platform::TextOutputFile& out, const char* label, const SmpsSampleArray& samples,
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
  std::string& b = out.Buffer();
  HeaderLine(b, "Sample File", v.sampleFile);
  HeaderLine(b, "Classifier Model", v.classifierModel);
  HeaderLine(b, "DMA Model", v.dmaModel);
  HeaderLine(b, "DMA Inner Radius(cm)", v.dmaInnerRadius);
  HeaderLine(b, "DMA Outer Radius(cm)", v.dmaOuterRadius);
  HeaderLine(b, "DMA Characteristic Length(cm)", v.dmaLength);
  HeaderLine(b, "CPC Model", v.cpcModel);
  HeaderLine(b, "Reference Gas Viscosity (Pa*s)", v.refViscosity);
  HeaderLine(b, "Reference Mean Free Path (m)", v.refMeanFreePath);
  HeaderLine(b, "Reference Gas Temperature (K)", v.refTemperature);
  HeaderLine(b, "Reference Gas Pressure (kPa)", v.refPressure);
  HeaderLine(b, "Channels/Decade", "64");
  HeaderLine(b, "Multiple Charge Correction", "FALSE");
  HeaderLine(b, "Nanoparticle Aggregate Mobility Analysis", "FALSE");
  HeaderLine(b, "Diffusion Correction", "FALSE");
  HeaderLine(b, "Units", "dw/dlogDp");
  HeaderLine(b, "Weight", "Number");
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

void WriteSmpsHeader(platform::TextOutputFile& out, const datafile::SmpsFile* reader) {
  if (reader != nullptr) WriteSmpsHeaderBlock(out, HeaderValuesOf(*reader));
}

void WriteSmps2Header(platform::TextOutputFile& out, const datafile::Smps2File* reader) {
  if (reader != nullptr) WriteSmpsHeaderBlock(out, HeaderValuesOf(*reader));
}

void WriteSampleTable(platform::TextOutputFile& out, SmpsSampleArray& samples, std::uint16_t cpcModel,
                      SmpsCsvKind kind, char sep) {
  if (!out.Good()) return;
  const SmpsSampleArray& s = samples;
  using R = const SMPSSample&;
  std::size_t number = 0;
  TableRow(
      out, "Sample #", s, sep, [&](std::string& b, R) { AppendUInt(b, ++number); }, /*everySample=*/true);
  TableRow(out, "Date", s, sep, [](std::string& b, R r) { b += SampleDateText(r.startTime); });
  TableRow(out, "Start Time", s, sep, [](std::string& b, R r) { b += SampleTimeText(r.startTime); });
  TableRow(out, "Scan Up Time(s)", s, sep, [](std::string& b, R r) { AppendUInt(b, r.scanUpTime); });
  TableRow(out, "Retrace Time(s)", s, sep, [](std::string& b, R r) { AppendUInt(b, r.retraceTime); });
  TableRow(out, "Down Scan First", s, sep,
           [](std::string& b, R r) { b += r.downScanFirst != 0 ? "TRUE" : "FALSE"; });
  TableRow(out, "Scans Per Sample", s, sep, [](std::string& b, R r) { AppendUInt(b, r.scansPerSample); });
  TableRow(out, "Impactor Type(cm)", s, sep, [](std::string& b, R r) { b += ImpactorTypeText(r.impactorType); });
  TableRow(out, "Sheath Flow(lpm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.sheathFlow * 60000.0); });
  TableRow(out, "Aerosol Flow(lpm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.aerosolFlow * 60000.0); });
  TableRow(out, "CPC Inlet Flow(lpm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.cpcInletFlow); });
  TableRow(out, "CPC Sample Flow(lpm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.cpcSampleFlow); });
  TableRow(out, "Low Voltage", s, sep, [](std::string& b, R r) { AppendReal(b, r.lowVoltage); });
  TableRow(out, "High Voltage", s, sep, [](std::string& b, R r) { AppendReal(b, r.highVoltage); });
  TableRow(out, "Lower Size(nm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.lowerSize); });
  TableRow(out, "Upper Size(nm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.upperSize); });
  TableRow(out, "Density(g/cc)", s, sep, [](std::string& b, R r) { AppendReal(b, r.density); });
  TableRow(out, "Title", s, sep, [](std::string& b, R r) { b += r.title; });
  TableRow(out, "Status Flag", s, sep, [cpcModel](std::string& b, R r) {
    b += DecodeStatusFlag(cpcModel, static_cast<std::uint16_t>(r.statusFlag));
  });
  TableRow(out, "td(s)", s, sep, [](std::string& b, R r) { AppendReal(b, r.delayTime); });
  TableRow(out, "tf(s)", s, sep, [](std::string& b, R r) { AppendReal(b, r.transitTime); });
  TableRow(out, "D50(nm)", s, sep, [](std::string& b, R r) { AppendReal(b, r.impactorD50); });
  WriteRawData(out, s, kind, sep);
  TableRow(out, "Comment", s, sep, [](std::string& b, R r) { b += r.comment; });
  TableRow(out, "QEV Version", s, sep, [](std::string& b, R r) { b += r.softwareVersion; });
  TableRow(out, "HV Polarity", s, sep, [](std::string& b, R r) { b += r.hvPolarity == 2 ? "POS" : "NEG"; });
  TableRow(out, "Sheath Temp.", s, sep, [](std::string& b, R r) { AppendReal(b, r.sheathTemperature); });
  TableRow(out, "Sheath Pressure", s, sep, [](std::string& b, R r) { AppendReal(b, r.sheathPressure); });
  TableRow(out, "Relative Humidity", s, sep, [](std::string& b, R r) { AppendReal(b, r.relativeHumidity); });
  TableRow(out, "Tube Length", s, sep, [](std::string& b, R r) { AppendReal(b, r.tubeLength); });
  TableRow(out, "Delay Time Adj.", s, sep, [](std::string& b, R r) { AppendReal(b, r.delayTimeAdjust); });
  TableRow(out, "Purge Time", s, sep,
           [](std::string& b, R r) { AppendUInt(b, static_cast<std::uint32_t>(r.purgeTime)); });
  TableRow(out, "Classifier SN", s, sep, [](std::string& b, R r) { b += r.classifierSerial; });
  TableRow(out, "Neutralizer SN", s, sep, [](std::string& b, R r) { b += r.neutralizerSerial; });
  TableRow(out, "DMA SN", s, sep, [](std::string& b, R r) { b += r.dmaSerial; });
  TableRow(out, "Detector SN", s, sep, [](std::string& b, R r) { b += r.detectorSerial; });
  TableRow(out, "Neutralizer Model", s, sep, [](std::string& b, R r) { AppendInt(b, r.neutralizerModel); });
  SmpsSampleArray().swap(samples);  // empty, and give the memory back
}

void WriteRawData(platform::TextOutputFile& out, const SmpsSampleArray& samples, SmpsCsvKind kind,
                  char sep) {
  std::string& b = out.Buffer();
  b += "Raw Data - Time(s)";
  b += sep;
  for (std::size_t n = 1; n <= samples.size(); ++n) {
    b += "Diameter #";
    AppendUInt(b, n);
    b += sep;
    b += "Counts #";
    AppendUInt(b, n);
    b += sep;
    b += "Dead Time #";
    AppendUInt(b, n);
    b += sep;
  }
  b += kLineEnd;
  out.Commit();

  const std::size_t columnCount = samples.size();
  std::vector<RawColumn> columns(columnCount);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < columnCount; ++i) {
    const SMPSSample& r = samples[i];
    rows = std::max(rows, r.rawCounts.size());
    if (!r.readable) continue;
    RawColumn& c = columns[i];
    c.readable = true;
    c.diameters = {r.binDiameters.values().data(), r.binDiameters.size()};
    c.counts = {r.rawCounts.values().data(), r.rawCounts.size()};
    c.deadTimes = {r.deadTimes.values().data(), r.deadTimes.size()};
  }

  const std::size_t bandCells = std::min(rows, kBandRows) * columnCount;
  const auto bandDiameters = std::make_unique_for_overwrite<double[]>(bandCells);
  const auto bandCounts = std::make_unique_for_overwrite<std::uint32_t[]>(bandCells);
  const auto bandDeadTimes = std::make_unique_for_overwrite<std::uint32_t[]>(bandCells);

  // The ".S82" time column counts in a single-precision accumulator, as the
  // instrument software does; ".S80" prints tenths of a second.
  float accumulator = 0.0f;
  std::string formatted;
  for (std::size_t first = 0; first < rows; first += kBandRows) {
    const std::size_t bandRows = std::min(kBandRows, rows - first);
    for (std::size_t i = 0; i < columnCount; ++i) {
      const RawColumn& c = columns[i];
      if (!c.readable) continue;
      // A row reads the diameter of a sample that shares the array of the
      // sample before it from the text already formatted (below).
      if (i == 0 || c.diameters.data() != columns[i - 1].diameters.data()) {
        CopyBand(c.diameters, first, bandRows, i, columnCount, bandDiameters.get());
      }
      CopyBand(c.counts, first, bandRows, i, columnCount, bandCounts.get());
      CopyBand(c.deadTimes, first, bandRows, i, columnCount, bandDeadTimes.get());
    }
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
