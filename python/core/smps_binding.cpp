// aerosolconv._core: ".S80" and ".S82" chains (read_s80, read_s82) and the
// long form of their counts (long_counts).

#include <algorithm>
#include <span>
#include <type_traits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_csv.h"
#include "export/smps_export.h"
#include "platform/parallel.h"
#include "python/core/binding.h"

namespace binding {
namespace {

// The dead times of a chain's samples, flat beside the counts (each sample's
// cut or padded with zeros to its number of counts): 16 bits a value while
// every value fits, as dead times per 0.1 s bin do, 32 bits from the first
// one that does not. Filled sample by sample while the chain is read, so the
// samples never hold them all at once.
class DeadTimeStore {
 public:
  void Reserve(std::size_t values) { narrow_.reserve(values); }
  void Append(std::span<const std::uint32_t> values, std::size_t length) {
    const std::size_t kept = std::min(values.size(), length);
    if (!wide_ && std::any_of(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept),
                              [](std::uint32_t v) { return v > 0xFFFFu; })) {
      wideValues_.reserve(narrow_.capacity());
      wideValues_.assign(narrow_.begin(), narrow_.end());
      std::vector<std::uint16_t>().swap(narrow_);
      wide_ = true;
    }
    if (wide_) {
      wideValues_.insert(wideValues_.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept));
      wideValues_.resize(wideValues_.size() + (length - kept), 0);
    } else {
      for (std::size_t k = 0; k < kept; ++k) narrow_.push_back(static_cast<std::uint16_t>(values[k]));
      narrow_.resize(narrow_.size() + (length - kept), 0);
    }
  }
  py::object ToPython() {
    if (wide_) return ToArray(std::move(wideValues_));
    return ToArray(std::move(narrow_));
  }

 private:
  bool wide_ = false;
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wideValues_;
};

struct SmpsResult {
  Outcome outcome;
  SmpsHeaderValues header;
  std::uint16_t cpcModel = 0;
  SmpsSampleArray samples;
  Table columns;
  Times times;
  // Per raw-data bin, every sample's array one after the other (flat, by
  // the sample's offset): sizes follow the data, never a product of two
  // counts a damaged file may claim. Dead times stand beside the counts
  // (zero where a sample has fewer), their own lengths told apart.
  std::vector<std::uint32_t> counts;
  DeadTimeStore deadTimes;
  std::vector<std::int64_t> countOffsets{0}, deadTimeLengths;
  // How the samples' bin diameters are made (see EnsureDiameters).
  BinDiameterPlan diameters;
  // What the size distribution reads of each sample besides its counts and
  // diameters (their views are left empty: the flat arrays above hold them).
  std::vector<inversion::ScanInputs> scans;
  // Per sample: the format version of its file, its start time as an
  // instant, and the date and time fields its record holds (NaT for layouts
  // without them, and for a time beyond the span of datetime64, where
  // `fieldsNameATime` tells them apart); NaT and 0 for samples that could
  // not be read.
  std::vector<std::int64_t> versions, startTimes, recordedFields;
  std::vector<std::uint8_t> fieldsNameATime;
  // Whether each sample could be read, where only the times are read.
  std::vector<std::uint8_t> readable;
};

template <class Reader>
void CopyHeader(const Reader& reader, SmpsResult& r) {
  r.header = SmpsHeaderValuesOf(reader);
  r.cpcModel = reader.GetCpcModel();
  r.outcome.version = reader.GetFormatVersion();
}

// The sample table's rows as columns, under the CSV's labels: the columns
// of the table the data frames hold, in its order, each in its frame type.
void SampleColumns(SmpsResult& r) {
  using C = columns::SmpsColumn;
  using columns::Type;
  struct Filled {
    C id;
    Type type;
    void* values;
  };
  Table& t = r.columns;
  std::vector<Filled> filled;
  for (std::size_t i = 0; i < static_cast<std::size_t>(C::Count); ++i) {
    const auto id = static_cast<C>(i);
    const columns::Column& c = columns::Of(id);
    if ((c.where & columns::kFrame) == 0) continue;
    const std::string label(c.label);
    switch (c.type) {
      case Type::Bool: filled.push_back({id, c.type, &t.Flag(label)}); break;
      case Type::Real: filled.push_back({id, c.type, &t.Real(label)}); break;
      case Type::Text: filled.push_back({id, c.type, &t.Text(label)}); break;
      default: filled.push_back({id, Type::Int64, &t.Int(label)}); break;
    }
  }
  const std::size_t n = r.samples.size();
  t.Reserve(n);
  r.times.Reserve(n);
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    const SMPSSample& s = r.samples[i];
    // An unreadable sample's values are empty (the Python layer shows them
    // missing); its place and number stay.
    r.times.Add(s.startTime);
    for (const Filled& f : filled) {
      switch (f.type) {
        case Type::Bool:
          static_cast<std::vector<std::uint8_t>*>(f.values)->push_back(SampleInteger(f.id, s) != 0 ? 1 : 0);
          break;
        case Type::Real: static_cast<std::vector<double>*>(f.values)->push_back(SampleReal(f.id, s)); break;
        case Type::Text:
          text.clear();
          AppendSampleText(text, f.id, s, r.cpcModel);
          static_cast<TextColumn*>(f.values)->push_back(text);
          break;
        default:
          static_cast<std::vector<std::int64_t>*>(f.values)->push_back(
              f.id == C::SampleNumber ? static_cast<std::int64_t>(i + 1) : SampleInteger(f.id, s));
          break;
      }
    }
  }
}

// Gives the heap pages of freed arrays back to the system (glibc keeps
// them otherwise), so copying the samples' arrays into the flat ones does not
// hold both at once.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The per-bin arrays, flat; each sample's arrays are released as they are
// copied, and their memory given back every few hundred samples, so the
// samples and the flat arrays are not held twice. ".S80" files record no dead
// times: the export gives each sample zeros, one per bin of its diameters,
// of which only their number is kept (`recordsDeadTimes` false); ".S82" dead
// times were taken while the samples were read.
void BinArrays(SmpsResult& r, bool recordsDeadTimes) {
  std::size_t total = 0;
  for (const auto& s : r.samples) total += s.rawCounts.size();
  r.counts.reserve(total);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    SMPSSample& s = r.samples[i];
    const auto& counts = s.rawCounts.values();
    r.counts.insert(r.counts.end(), counts.begin(), counts.end());
    r.countOffsets.push_back(static_cast<std::int64_t>(r.counts.size()));
    if (!recordsDeadTimes) {
      const std::size_t c = i < r.diameters.computationOf.size() ? r.diameters.computationOf[i] : BinDiameterPlan::kNone;
      const std::size_t zeros = c == BinDiameterPlan::kNone ? 0 : r.diameters.computations[c].binCount;
      r.deadTimeLengths.push_back(static_cast<std::int64_t>(std::min(zeros, counts.size())));
    }
    copied += counts.size();
    s.rawCounts.clear();
    s.deadTimes.clear();
    if (copied > (1u << 20)) {
      ReleaseFreedMemory();
      copied = 0;
    }
  }
  ReleaseFreedMemory();
}

// The diameter arrays of `plan` as sets, flat, and the set of each sample:
// samples that share an array share a set (the export gives equal inputs one
// array, among its last sixteen), and equal values in a row are taken together
// too. Samples without diameters share an empty set.
struct DiameterSets {
  std::vector<double> values;
  std::vector<std::int64_t> offsets{0}, setOfSample;
};

DiameterSets MakeDiameterSets(const BinDiameterPlan& plan) {
  const std::vector<SharedArray<double>> arrays =
      ComputeBinDiameters(plan, platform::ConfiguredThreads(kThreadsVariable));
  static const SharedArray<double> kEmpty;
  DiameterSets d;
  constexpr std::size_t kRecentSets = 16;
  std::vector<SharedArray<double>> recent;
  std::size_t setCount = 0;
  d.setOfSample.reserve(plan.computationOf.size());
  for (const std::size_t c : plan.computationOf) {
    const SharedArray<double>& a = c == BinDiameterPlan::kNone ? kEmpty : arrays[c];
    std::size_t set = setCount;
    for (std::size_t k = 0; k < recent.size(); ++k) {
      if (recent[k].SharesWith(a)) {
        set = setCount - recent.size() + k;
        break;
      }
    }
    if (set == setCount && !recent.empty() && recent.back().values() == a.values()) set = setCount - 1;
    if (set == setCount) {
      d.values.insert(d.values.end(), a.values().begin(), a.values().end());
      d.offsets.push_back(static_cast<std::int64_t>(d.values.size()));
      ++setCount;
      if (recent.size() == kRecentSets) recent.erase(recent.begin());
      recent.push_back(a);
    }
    d.setOfSample.push_back(static_cast<std::int64_t>(set));
  }
  return d;
}

template <class Reader, bool (*ReadSamples)(Reader*, SmpsSampleArray&, const SampleFilled&, BinDiameterPlan&),
          bool kRecordsDeadTimes>
void ReadSmpsChain(const std::string& path, SmpsResult& r, bool timesOnly) {
  {
    Reader reader;
    if (OpenReadOnly(reader, path, r.outcome)) {
      reader.SkipArrays(timesOnly);
      CopyHeader(reader, r);
      const std::size_t records = reader.GetTotalRecordCount();
      r.versions.assign(records, 0);
      r.startTimes.assign(records, kNaT);
      r.recordedFields.assign(records, kNaT);
      r.fieldsNameATime.assign(records, 0);
      SampleFilled filled = [&r, &reader](std::size_t i, SMPSSample&) {
        if (i >= r.versions.size()) return;
        const auto& sample = reader.Sample();
        r.versions[i] = reader.GetFormatVersion();
        r.startTimes[i] = InstantNs(platform::CalendarTime{sample.startTime});
        if (reader.GetFormatVersion() < 266) return;
        platform::CalendarFields fields{sample.year, sample.month, sample.day, sample.hour, sample.minute, sample.second};
        // ".S82" version-266 records: their fields, before the reader
        // replaced them.
        if constexpr (std::is_same_v<Reader, datafile::Smps2File>) fields = sample.recordedDate;
        r.recordedFields[i] = RecordedNs(fields);
        r.fieldsNameATime[i] = NamesATime(fields);
      };
      SampleFilled perSample = filled;
      if constexpr (kRecordsDeadTimes) {
        if (timesOnly) {
          perSample = [filled](std::size_t i, SMPSSample& s) {
            filled(i, s);
            s.deadTimes.clear();
          };
        } else {
          perSample = [&r, records, filled](std::size_t i, SMPSSample& s) {
            filled(i, s);
            // Room for every sample as long as the first (records the index
            // found, values this sample holds): no growth copies on the way.
            // Address space only, bounded all the same.
            constexpr std::size_t kMostReserved = std::size_t{1} << 26;
            if (r.deadTimeLengths.empty()) r.deadTimes.Reserve(std::min(records * s.rawCounts.size(), kMostReserved));
            r.deadTimeLengths.resize(i + 1, 0);
            r.deadTimeLengths[i] = static_cast<std::int64_t>(std::min(s.deadTimes.size(), s.rawCounts.size()));
            r.deadTimes.Append(s.deadTimes.values(), s.rawCounts.size());
            s.deadTimes.clear();
          };
        }
      }
      ReadSamples(&reader, r.samples, perSample, r.diameters);
      if constexpr (kRecordsDeadTimes) r.deadTimeLengths.resize(r.samples.size(), 0);
    }
  }
  if (r.outcome.opened && timesOnly) {
    r.times.Reserve(r.samples.size());
    r.readable.reserve(r.samples.size());
    for (const SMPSSample& s : r.samples) {
      r.times.Add(s.startTime);
      r.readable.push_back(s.readable ? 1 : 0);
    }
    SmpsSampleArray().swap(r.samples);
  } else if (r.outcome.opened) {
    SampleColumns(r);
    r.scans.reserve(r.samples.size());
    for (const SMPSSample& s : r.samples) {
      inversion::ScanInputs scan = inversion::ScanInputsOf(s);
      scan.counts = {};
      scan.binDiameters = {};
      r.scans.push_back(scan);
    }
    BinArrays(r, kRecordsDeadTimes);
    SmpsSampleArray().swap(r.samples);
  }
}

// The header values under the CSV's labels.
py::dict HeaderToPython(const SmpsHeaderValues& h) {
  using H = columns::SmpsHeaderColumn;
  py::dict header;
  for (std::size_t i = 0; i < static_cast<std::size_t>(H::Count); ++i) {
    const auto id = static_cast<H>(i);
    const columns::Column& c = columns::Of(id);
    if ((c.where & columns::kFrame) == 0) continue;
    const py::str key(std::string(c.label));
    switch (id) {
      case H::SampleFile: header[key] = PathText(h.sampleFile); break;
      case H::ClassifierModel: header[key] = h.classifierModel; break;
      case H::DmaModel: header[key] = h.dmaModel; break;
      case H::DmaInnerRadius: header[key] = h.dmaInnerRadius; break;
      case H::DmaOuterRadius: header[key] = h.dmaOuterRadius; break;
      case H::DmaLength: header[key] = h.dmaLength; break;
      case H::CpcModel: header[key] = h.cpcModel; break;
      case H::RefViscosity: header[key] = h.refViscosity; break;
      case H::RefMeanFreePath: header[key] = h.refMeanFreePath; break;
      case H::RefTemperature: header[key] = h.refTemperature; break;
      case H::RefPressure: header[key] = h.refPressure; break;
      default: break;
    }
  }
  return header;
}

py::dict ReadSmps(const std::string& path, bool s82, bool timesOnly) {
  SmpsResult r;
  {
    py::gil_scoped_release release;
    if (s82) {
      ReadSmpsChain<datafile::Smps2File, ReadSmps2Samples, true>(path, r, timesOnly);
    } else {
      ReadSmpsChain<datafile::SmpsFile, ReadSmpsSamples, false>(path, r, timesOnly);
    }
  }
  py::dict d = OutcomeToPython(r.outcome);
  if (!r.outcome.opened) return d;
  d["header"] = HeaderToPython(r.header);
  if (timesOnly) {
    r.times.ToPython(d);
    d["time_recorded"] = ToArray(std::move(r.recordedFields));
    d["time_start"] = ToArray(std::move(r.startTimes));
    d["time_fields_valid"] = ToArray(std::move(r.fieldsNameATime)).attr("view")(py::dtype::of<bool>());
    d["sample_versions"] = ToArray(std::move(r.versions));
    d["readable"] = ToArray(std::move(r.readable)).attr("view")(py::dtype::of<bool>());
    return d;
  }
  d["columns"] = r.columns.ToPython();
  r.times.ToPython(d);
  d["time_recorded"] = ToArray(std::move(r.recordedFields));
  d["time_start"] = ToArray(std::move(r.startTimes));
  d["time_fields_valid"] = ToArray(std::move(r.fieldsNameATime)).attr("view")(py::dtype::of<bool>());
  d["sample_versions"] = ToArray(std::move(r.versions));
  d["counts"] = ToArray(std::move(r.counts));
  // None for ".S80" files: their dead times are zeros.
  d["dead_times"] = s82 ? r.deadTimes.ToPython() : py::object(py::none());
  d["count_offsets"] = ToArray(std::move(r.countOffsets));
  d["dead_time_lengths"] = ToArray(std::move(r.deadTimeLengths));
  // The bin diameters: made when first asked for (EnsureDiameters).
  d["scans"] = ScanSettings{std::move(r.scans), std::move(r.diameters)};
  return d;
}

}  // namespace

void EnsureDiameters(const py::dict& chain) {
  if (chain.contains("diameter_sets")) return;
  const auto& settings = chain["scans"].cast<const ScanSettings&>();
  DiameterSets d;
  {
    py::gil_scoped_release release;
    d = MakeDiameterSets(settings.diameters);
  }
  chain["diameter_sets"] = ToArray(std::move(d.values));
  chain["diameter_offsets"] = ToArray(std::move(d.offsets));
  chain["diameter_set_of_sample"] = ToArray(std::move(d.setOfSample));
}

SmpsLongArrays::SmpsLongArrays(const py::dict& chain) {
  EnsureDiameters(chain);
  const auto counts = chain["counts"].cast<py::array_t<std::uint32_t>>();
  const auto offsets = chain["count_offsets"].cast<py::array_t<std::int64_t>>();
  const auto deadLengths = chain["dead_time_lengths"].cast<py::array_t<std::int64_t>>();
  const auto sets = chain["diameter_sets"].cast<py::array_t<double>>();
  const auto setEnds = chain["diameter_offsets"].cast<py::array_t<std::int64_t>>();
  const auto setOfSample = chain["diameter_set_of_sample"].cast<py::array_t<std::int64_t>>();
  held_ = {counts, offsets, deadLengths, sets, setEnds, setOfSample};
  counts_ = Span(counts);
  offsets_ = Span(offsets);
  deadLengths_ = Span(deadLengths);
  sets_ = Span(sets);
  setEnds_ = Span(setEnds);
  setOfSample_ = Span(setOfSample);
  // Each sample's counts follow the one before's, from the first value to
  // the last.
  const bool fits = !offsets_.empty() && offsets_.front() == 0 &&
                    offsets_.back() == static_cast<std::int64_t>(counts_.size()) &&
                    std::is_sorted(offsets_.begin(), offsets_.end()) &&
                    setOfSample_.size() == offsets_.size() - 1 && deadLengths_.size() == offsets_.size() - 1;
  if (!fits) throw py::value_error("the chain's arrays do not fit its samples");
  // The dead times as the reader's store holds them: 16 or 32 bits a value.
  const py::object dead = chain["dead_times"];
  recorded_ = !dead.is_none();
  if (py::isinstance<py::array_t<std::uint16_t>>(dead)) {
    const auto values = dead.cast<py::array_t<std::uint16_t>>();
    held_.push_back(values);
    dead16_ = values.data();
    deadSize_ = static_cast<std::size_t>(values.size());
  } else if (py::isinstance<py::array_t<std::uint32_t>>(dead)) {
    const auto values = dead.cast<py::array_t<std::uint32_t>>();
    held_.push_back(values);
    dead32_ = values.data();
    deadSize_ = static_cast<std::size_t>(values.size());
  }
}

std::size_t SmpsLongArrays::SampleOf(std::size_t row) const {
  const auto after = std::upper_bound(offsets_.begin(), offsets_.end(), static_cast<std::int64_t>(row));
  return static_cast<std::size_t>(after - offsets_.begin()) - 1;
}

std::span<const double> SmpsLongArrays::Diameters(std::size_t i) const {
  const std::int64_t k = setOfSample_[i];
  if (k < 0 || static_cast<std::size_t>(k) + 1 >= setEnds_.size()) return {};
  const std::int64_t from = setEnds_[k], to = setEnds_[k + 1];
  if (from < 0 || from > to || static_cast<std::size_t>(to) > sets_.size()) return {};
  return sets_.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

namespace {

// ---- The long form of the counts ----

// A new numpy array of `rows` x `width` values, not filled; with the
// interpreter held. Large ones get huge pages from numpy: few page faults.
template <class T>
py::array_t<T> Uninitialised(std::size_t rows, std::size_t width = 0) {
  if (width == 0) return py::array_t<T>(static_cast<py::ssize_t>(rows));
  return py::array_t<T>({static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(rows)});
}

// Every column of the long form in one pass over the flat arrays of `chain`
// (the reader's result), with the interpreter released: per bin the sample
// number, its time (`sampleTimes`, nanoseconds as the data frame's index
// holds them), the bin, its time into the scan, its diameter (NaN beyond the
// sample's diameters), its counts and its dead time (NaN beyond the sample's
// dead times; zeros within them for files that record none). The columns of
// one type come as one block, column by column (sample number and bin; bin
// time, diameter and dead time), as a data frame holds them; without
// `deadColumn` there are no dead times (the caller knows them to be zeros).
py::dict LongCounts(const py::dict& chain, const py::array_t<std::int64_t>& sampleTimes, bool deadColumn) {
  const SmpsLongArrays a(chain);
  if (static_cast<std::size_t>(sampleTimes.size()) != a.Samples()) {
    throw py::value_error("the chain's arrays do not fit its samples");
  }
  const std::size_t samples = a.Samples();
  const std::size_t rows = a.Rows();
  const bool withDead = deadColumn;

  auto ints = Uninitialised<std::int32_t>(rows, 2);
  auto time = Uninitialised<std::int64_t>(rows);
  auto reals = Uninitialised<double>(rows, deadColumn ? 3 : 2);
  auto countsCopy = Uninitialised<std::uint32_t>(rows);
  {
    py::gil_scoped_release release;
    const auto times = Span(sampleTimes);
    std::int32_t* n = ints.mutable_data();
    std::int32_t* b = n + rows;
    std::int64_t* t = time.mutable_data();
    double* binTime = reals.mutable_data();
    double* diameter = binTime + rows;
    double* deadTime = withDead ? diameter + rows : nullptr;
    std::uint32_t* c = countsCopy.mutable_data();
    for (std::size_t i = 0; i < samples; ++i) {
      const std::span<const double> d = a.Diameters(i);
      for (std::size_t row = a.First(i), to = a.First(i + 1); row < to; ++row) {
        const std::size_t j = row - a.First(i);
        n[row] = static_cast<std::int32_t>(i + 1);
        b[row] = static_cast<std::int32_t>(j);
        t[row] = times[i];
        binTime[row] = SmpsBinTime(j);
        diameter[row] = j < d.size() ? d[j] : kNaN;
        c[row] = a.Count(row);
        if (withDead) deadTime[row] = a.DeadTime(i, row, j);
      }
    }
  }
  py::dict d;
  d["ints"] = ints;
  d["time"] = time;
  d["reals"] = reals;
  d["counts"] = countsCopy;
  return d;
}

// ---- The tables of the counts: samples x bins ----

// A table of `rows` x `width` whole numbers from `value(i, j)` (false where
// the cell has none): in the smallest unsigned type that holds every value
// with one to spare, its largest, as the fill value, when every cell has a
// value; floating point with NaN where one has none (or a value takes the
// largest of 32 bits). `most`: the largest value.
template <class Value>
py::array WholeTable(std::size_t rows, std::size_t width, bool complete, std::uint64_t most, const Value& value) {
  const auto fill = [&](auto* out, auto missing) {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < width; ++j) {
        std::uint32_t v = 0;
        out[i * width + j] = value(i, j, v) ? static_cast<std::remove_reference_t<decltype(*out)>>(v) : missing;
      }
    }
  };
  const auto make = [&](auto zero) {
    using T = decltype(zero);
    py::array_t<T> table({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
    fill(table.mutable_data(), T{});
    return py::array(table);
  };
  if (complete && most < 0xFFu) return make(std::uint8_t{});
  if (complete && most < 0xFFFFu) return make(std::uint16_t{});
  if (complete && most < 0xFFFFFFFFu) return make(std::uint32_t{});
  py::array_t<double> table({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
  fill(table.mutable_data(), kNaN);
  return py::array(table);
}

// The counts of `chain` as tables of samples x bins, the width of the
// longest sample's counts, for the netCDF file: "counts", "dead_times" (with
// `deadColumn`; missing beyond a sample's dead times) and "diameters" (NaN
// beyond a sample's diameters and counts), one row when every sample whose
// record was read (`readable`) has the same ("shared" true), else a table.
py::dict SmpsTables(const py::dict& chain, const py::array_t<bool>& readable, bool deadColumn) {
  const SmpsLongArrays bins(chain);
  if (static_cast<std::size_t>(readable.size()) != bins.Samples()) {
    throw py::value_error("the chain's arrays do not fit its samples");
  }
  const auto read = Span(readable);
  const std::size_t n = bins.Samples();
  const auto length = [&bins](std::size_t i) { return bins.First(i + 1) - bins.First(i); };
  std::size_t width = 0;
  std::uint64_t mostCount = 0, mostDead = 0;
  bool deadComplete = true;
  for (std::size_t i = 0; i < n; ++i) width = std::max(width, length(i));
  for (std::size_t row = 0; row < bins.Rows(); ++row) mostCount = std::max<std::uint64_t>(mostCount, bins.Count(row));
  bool countsComplete = true;
  for (std::size_t i = 0; i < n; ++i) {
    countsComplete = countsComplete && length(i) == width;
    if (!deadColumn) continue;
    for (std::size_t row = bins.First(i); row < bins.First(i + 1); ++row) {
      const double t = bins.DeadTime(i, row, row - bins.First(i));
      if (t != t) {
        deadComplete = false;
      } else {
        mostDead = std::max<std::uint64_t>(mostDead, static_cast<std::uint64_t>(t));
      }
    }
  }
  py::dict d;
  d["counts"] = WholeTable(n, width, countsComplete, mostCount, [&](std::size_t i, std::size_t j, std::uint32_t& v) {
    if (j >= length(i)) return false;
    v = bins.Count(bins.First(i) + j);
    return true;
  });
  if (deadColumn) {
    d["dead_times"] = WholeTable(n, width, countsComplete && deadComplete, mostDead,
                                 [&](std::size_t i, std::size_t j, std::uint32_t& v) {
                                   if (j >= length(i)) return false;
                                   const double t = bins.DeadTime(i, bins.First(i) + j, j);
                                   if (t != t) return false;
                                   v = static_cast<std::uint32_t>(t);
                                   return true;
                                 });
  }
  // The diameter of bin j of sample i as the long form holds it.
  const auto diameter = [&bins, &length](std::size_t i, std::size_t j) {
    const std::span<const double> d = bins.Diameters(i);
    return j < length(i) && j < d.size() ? d[j] : kNaN;
  };
  const auto same = [](double a, double b) { return a == b || (a != a && b != b); };
  std::size_t first = n;
  bool shared = false;
  for (std::size_t i = 0; i < n && first == n; ++i) {
    if (read[i]) first = i;
  }
  if (first < n) {
    shared = true;
    for (std::size_t i = first + 1; i < n && shared; ++i) {
      if (!read[i]) continue;
      if (bins.SetOf(i) == bins.SetOf(first) && length(i) == length(first)) continue;
      for (std::size_t j = 0; j < width && shared; ++j) shared = same(diameter(i, j), diameter(first, j));
    }
  }
  const std::size_t rows = shared ? 1 : n;
  auto diameters = shared ? py::array_t<double>(static_cast<py::ssize_t>(width))
                          : py::array_t<double>({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(width)});
  {
    py::gil_scoped_release release;
    double* out = diameters.mutable_data();
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < width; ++j) out[r * width + j] = diameter(shared ? first : r, j);
    }
  }
  d["diameters"] = diameters;
  d["shared"] = shared;
  return d;
}

}  // namespace

void DefineSmps(py::module_& m) {
  // times_only: the header, the problems and per sample its times, format
  // version and whether it could be read ("readable"); no values.
  m.def("read_s80", [](const std::string& path, bool timesOnly) { return ReadSmps(path, false, timesOnly); },
        py::arg("path"), py::arg("times_only") = false);
  m.def("read_s82", [](const std::string& path, bool timesOnly) { return ReadSmps(path, true, timesOnly); },
        py::arg("path"), py::arg("times_only") = false);
  py::class_<ScanSettings>(m, "ScanSettings")
      .def("__len__", [](const ScanSettings& s) { return s.scans.size(); });
  m.def("long_counts", &LongCounts, py::arg("chain"), py::arg("sample_times"), py::arg("dead_column"));
  m.def("smps_tables", &SmpsTables, py::arg("chain"), py::arg("readable"), py::arg("dead_column"));
  m.def("smps_diameters", &EnsureDiameters, py::arg("chain"),
        "Puts the bin diameters of an SMPS chain (a read_s80 or read_s82 result) in it, once.");
}

}  // namespace binding
