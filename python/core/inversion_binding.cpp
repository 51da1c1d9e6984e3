// aerosolconv._core: size distributions of ".S80" and ".S82" chains
// (size_distributions, invert_chain_samples) and the bounds of size bins
// (log_bin_bounds).

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "inversion/size_distribution.h"
#include "python/core/binding.h"

namespace binding {
namespace {

const char* ProblemName(inversion::Problem problem) {
  using inversion::Problem;
  switch (problem) {
    case Problem::UnreadableRecord: return "unreadable record";
    case Problem::BadFlows: return "bad flows";
    case Problem::BadSizeRange: return "bad size range";
    case Problem::BadGas: return "bad gas";
    case Problem::BadScan: return "bad scan";
    case Problem::BadDataRate: return "bad data rate";
    case Problem::NoBinsInRange: return "no bins in range";
    case Problem::DiametersNotRising: return "diameters not rising";
    case Problem::CountsMissing: return "counts missing";
    case Problem::BadOptions: return "bad options";
    case Problem::ZeroEfficiency: return "zero efficiency";
    case Problem::BadDma: return "bad dma";
    case Problem::NoTubeLength: return "no tube length";
    case Problem::OutOfRange: return "out of range";
  }
  return "unknown";
}

// The distributions of a chain read by read_s80/read_s82, from the flat
// arrays and settings of `chain` (the reader's result), with the counter
// efficiency as (diameter nm, efficiency) rows. Every sample's dN/dlogDp one
// after the other (by `value_offsets`); the distinct bin sets (diameters and
// bounds) flat by `bin_offsets`, the set of each sample (-1: no bins);
// `has_value`: the sample has a value in at least one bin (settings that
// allow no inversion still have bins, from their own scan).
// `uncertainty` (laid out as `values`) and `total_u`, `gmd_u`, `gsd_u`:
// the standard uncertainties from counting statistics.
// Without `withValues` only the totals and the bins (`values` is empty).
// The corrections: `tube_length` (m; NaN: the length each sample records),
// `equivalent_length` (m), `transfer` "triangle" or "diffusing", `method`
// "sequential" or "regularized".
// The inversion options of the keywords of size_distributions.
inversion::InversionOptions OptionsOf(int maxCharges, const py::array_t<double>& efficiency, double tubeLength,
                                      double equivalentLength, const std::string& transfer,
                                      const std::string& method) {
  inversion::InversionOptions options;
  options.maxCharges = maxCharges;
  if (std::isnan(tubeLength)) {
    options.tubeLengthFromFile = true;
  } else {
    options.tubeLength = tubeLength;
  }
  options.equivalentLength = equivalentLength;
  if (transfer == "diffusing") {
    options.transfer = inversion::InversionOptions::Transfer::Diffusing;
  } else if (transfer != "triangle") {
    throw py::value_error("transfer must be \"triangle\" or \"diffusing\"");
  }
  if (method == "regularized") {
    options.method = inversion::InversionOptions::Method::Regularized;
  } else if (method != "sequential") {
    throw py::value_error("method must be \"sequential\" or \"regularized\"");
  }
  for (py::ssize_t k = 0; k < efficiency.shape(0); ++k) {
    options.counterEfficiency.push_back({efficiency.at(k, 0), efficiency.at(k, 1)});
  }

  return options;
}

// Each sample's settings with views of its counts and diameters in the flat
// arrays of the chain.
std::vector<inversion::ScanInputs> InputsOf(const std::vector<inversion::ScanInputs>& scans,
                                            const py::array_t<std::uint32_t>& counts,
                                            const py::array_t<std::int64_t>& countOffsets,
                                            const py::array_t<double>& sets,
                                            const py::array_t<std::int64_t>& setOffsets,
                                            const py::array_t<std::int64_t>& setOfSample) {
  std::vector<inversion::ScanInputs> inputs(scans);
  {
    const auto allCounts = Span(counts);
    const auto offsets = Span(countOffsets);
    const auto allSets = Span(sets);
    const auto ends = Span(setOffsets);
    const auto set = Span(setOfSample);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The reader made these arrays; still, a view never leaves them.
      auto within = [](std::int64_t from, std::int64_t to, std::size_t size) {
        return from >= 0 && from <= to && static_cast<std::uint64_t>(to) <= size;
      };
      if (within(offsets[i], offsets[i + 1], allCounts.size())) {
        inputs[i].counts = allCounts.subspan(static_cast<std::size_t>(offsets[i]),
                                             static_cast<std::size_t>(offsets[i + 1] - offsets[i]));
      }
      const std::int64_t s = set[i];
      if (s >= 0 && static_cast<std::size_t>(s) + 1 < ends.size() && within(ends[s], ends[s + 1], allSets.size())) {
        inputs[i].binDiameters = allSets.subspan(static_cast<std::size_t>(ends[s]),
                                                 static_cast<std::size_t>(ends[s + 1] - ends[s]));
      }
    }
  }
  return inputs;
}

// What the inversion of a chain gives, flat (see SizeDistributions).
struct Distributions {
  std::vector<inversion::Diagnostic> diagnostics;
  std::vector<double> binDiameters, binLower, binUpper, total, gmd, gsd, totalU, gmdU, gsdU;
  std::vector<std::int64_t> valueOffsets{0}, binOffsets{0}, binSetOfSample, firstBin;
  std::vector<std::uint8_t> hasValue;
  // Where the values and their uncertainties go: room for `most` of each
  // (null without values), `valueCount` of them written.
  double* values = nullptr;
  double* uncertainties = nullptr;
  std::size_t most = 0, valueCount = 0;
  // The last bins taken, which later samples share.
  SharedArray<double> lastDiameters, lastLower, lastUpper;
  std::int64_t setCount = 0;

  // One sample's distribution.
  void Add(const inversion::SizeDistribution& o) {
    if (values != nullptr) {
      // A sample's bins in range are among its diameters.
      if (o.dNdlogDp.size() > most - valueCount) throw std::logic_error("more bins in range than diameters");
      std::copy(o.dNdlogDp.begin(), o.dNdlogDp.end(), values + valueCount);
      std::copy(o.uncertainty.begin(), o.uncertainty.end(), uncertainties + valueCount);
    }
    valueCount += o.dNdlogDp.size();
    valueOffsets.push_back(static_cast<std::int64_t>(valueCount));
    firstBin.push_back(static_cast<std::int64_t>(o.firstBin));
    hasValue.push_back(std::any_of(o.dNdlogDp.begin(), o.dNdlogDp.end(), [](double v) { return !std::isnan(v); }));
    total.push_back(o.totalNumber);
    gmd.push_back(o.geometricMeanDiameter);
    gsd.push_back(o.geometricStdDev);
    totalU.push_back(o.totalNumberUncertainty);
    gmdU.push_back(o.geometricMeanDiameterUncertainty);
    gsdU.push_back(o.geometricStdDevUncertainty);
    if (o.diameters.empty()) {
      binSetOfSample.push_back(-1);
      return;
    }
    AddBins(o);
  }

  // The sample's bins: the set of the sample before when it shares that
  // one (the same arrays, or equal values), else a new set.
  void AddBins(const inversion::SizeDistribution& o) {
    const bool same = setCount > 0 &&
                      ((o.diameters.SharesWith(lastDiameters) && o.lowerBounds.SharesWith(lastLower) &&
                        o.upperBounds.SharesWith(lastUpper)) ||
                       (o.diameters.values() == lastDiameters.values() &&
                        o.lowerBounds.values() == lastLower.values() && o.upperBounds.values() == lastUpper.values()));
    if (!same) {
      const auto& d = o.diameters.values();
      binDiameters.insert(binDiameters.end(), d.begin(), d.end());
      binLower.insert(binLower.end(), o.lowerBounds.values().begin(), o.lowerBounds.values().end());
      binUpper.insert(binUpper.end(), o.upperBounds.values().begin(), o.upperBounds.values().end());
      binOffsets.push_back(static_cast<std::int64_t>(binDiameters.size()));
      ++setCount;
    }
    // The arrays of this piece: later ones share with them.
    lastDiameters = o.diameters;
    lastLower = o.lowerBounds;
    lastUpper = o.upperBounds;
    binSetOfSample.push_back(setCount - 1);
  }
};

// Inverts the samples a few hundred at a time, each piece's values copied
// out before the next: a chain's values are never held twice. Samples with
// the same bins share one set: the inversion hands them the same arrays;
// equal ones in a row are taken together too.
void InvertInPieces(std::span<const inversion::ScanInputs> inputs, const inversion::InversionOptions& options,
                    Distributions& r) {
  constexpr std::size_t kPiece = 256;
  std::vector<inversion::Diagnostic> found;
  for (std::size_t start = 0; start < inputs.size(); start += kPiece) {
    const std::size_t count = std::min(kPiece, inputs.size() - start);
    found.clear();
    const auto out = inversion::InvertScans(inputs.subspan(start, count), options, &found);
    for (auto& f : found) {
      f.sample += start;
      r.diagnostics.push_back(std::move(f));
    }
    for (const auto& o : out) r.Add(o);
  }
}

py::dict DistributionsToPython(Distributions& r, py::array_t<double>& valueArray,
                               py::array_t<double>& uncertaintyArray, bool withValues) {
  py::dict d;
  d["values"] = valueArray[py::slice(0, withValues ? static_cast<py::ssize_t>(r.valueCount) : 0, 1)];
  d["uncertainty"] = uncertaintyArray[py::slice(0, withValues ? static_cast<py::ssize_t>(r.valueCount) : 0, 1)];
  d["value_offsets"] = ToArray(std::move(r.valueOffsets));
  d["first_bin"] = ToArray(std::move(r.firstBin));
  d["bin_diameters"] = ToArray(std::move(r.binDiameters));
  d["bin_lower"] = ToArray(std::move(r.binLower));
  d["bin_upper"] = ToArray(std::move(r.binUpper));
  d["bin_offsets"] = ToArray(std::move(r.binOffsets));
  d["bin_set_of_sample"] = ToArray(std::move(r.binSetOfSample));
  d["has_value"] = ToArray(std::move(r.hasValue)).attr("astype")("bool");
  d["total"] = ToArray(std::move(r.total));
  d["gmd"] = ToArray(std::move(r.gmd));
  d["gsd"] = ToArray(std::move(r.gsd));
  d["total_u"] = ToArray(std::move(r.totalU));
  d["gmd_u"] = ToArray(std::move(r.gmdU));
  d["gsd_u"] = ToArray(std::move(r.gsdU));
  py::list found;
  for (const auto& f : r.diagnostics) {
    found.append(py::make_tuple(f.sample, ProblemName(f.problem), f.message));
  }
  d["diagnostics"] = found;
  return d;
}

py::dict SizeDistributions(const py::dict& chain, int maxCharges, const py::array_t<double>& efficiency,
                           bool withValues, double tubeLength, double equivalentLength, const std::string& transfer,
                           const std::string& method) {
  EnsureDiameters(chain);
  const auto& scans = chain["scans"].cast<const ScanSettings&>().scans;
  const auto counts = chain["counts"].cast<py::array_t<std::uint32_t>>();
  const auto countOffsets = chain["count_offsets"].cast<py::array_t<std::int64_t>>();
  const auto sets = chain["diameter_sets"].cast<py::array_t<double>>();
  const auto setOffsets = chain["diameter_offsets"].cast<py::array_t<std::int64_t>>();
  const auto setOfSample = chain["diameter_set_of_sample"].cast<py::array_t<std::int64_t>>();
  if (efficiency.ndim() != 2 || efficiency.shape(1) != 2) {
    throw py::value_error("the counter efficiency must be rows of (diameter nm, efficiency)");
  }
  if (static_cast<std::size_t>(countOffsets.size()) != scans.size() + 1 ||
      static_cast<std::size_t>(setOfSample.size()) != scans.size()) {
    throw py::value_error("the chain's arrays do not fit its samples");
  }
  const inversion::InversionOptions options =
      OptionsOf(maxCharges, efficiency, tubeLength, equivalentLength, transfer, method);
  const std::vector<inversion::ScanInputs> inputs =
      InputsOf(scans, counts, countOffsets, sets, setOffsets, setOfSample);
  // Room for every sample's diameters, the most bins it can have in range,
  // in an array numpy owns from the start (large ones on huge pages).
  Distributions r;
  if (withValues) {
    for (const auto& in : inputs) r.most += in.binDiameters.size();
  }
  py::array_t<double> valueArray(static_cast<py::ssize_t>(r.most));
  py::array_t<double> uncertaintyArray(static_cast<py::ssize_t>(r.most));
  if (withValues) {
    r.values = valueArray.mutable_data();
    r.uncertainties = uncertaintyArray.mutable_data();
  }
  {
    py::gil_scoped_release release;
    InvertInPieces(inputs, options, r);
  }
  return DistributionsToPython(r, valueArray, uncertaintyArray, withValues);
}

// The inversion straight over the export's samples of a chain, sample by
// sample, without the flat arrays: a second route to the same numbers, which
// the package's tests hold the data frames against.
py::list InvertChainSamples(const std::string& path, bool s82, int maxCharges) {
  std::vector<inversion::SizeDistribution> out;
  {
    py::gil_scoped_release release;
    Outcome outcome;
    SmpsSampleArray samples;
    if (s82) {
      datafile::Smps2File reader;
      if (OpenReadOnly(reader, path, outcome)) ReadSmps2Samples(&reader, samples);
    } else {
      datafile::SmpsFile reader;
      if (OpenReadOnly(reader, path, outcome)) ReadSmpsSamples(&reader, samples);
    }
    inversion::InversionOptions options;
    options.maxCharges = maxCharges;
    out = inversion::InvertSamples(samples, options, nullptr);
  }
  py::list samples;
  for (auto& o : out) {
    py::dict d;
    d["first_bin"] = o.firstBin;
    d["diameters"] = o.diameters.values();
    d["lower"] = o.lowerBounds.values();
    d["upper"] = o.upperBounds.values();
    d["values"] = ToArray(std::vector<double>(o.dNdlogDp.begin(), o.dNdlogDp.end()));
    d["total"] = o.totalNumber;
    d["gmd"] = o.geometricMeanDiameter;
    d["gsd"] = o.geometricStdDev;
    samples.append(d);
  }
  return samples;
}

// The bounds of size bins given by their diameters along the last axis of
// `diameters` (see inversion::LogBinBounds): an array of its shape and 2
// (lower, upper). A lone bin reaches from `lone[0]` to `lone[1]` times its
// diameter (NaN: no bounds).
py::array_t<double> LogBinBoundsOf(const py::array_t<double, py::array::c_style | py::array::forcecast>& diameters,
                                   std::pair<double, double> lone) {
  std::vector<py::ssize_t> shape(diameters.shape(), diameters.shape() + diameters.ndim());
  if (shape.empty()) throw py::value_error("the diameters must be an array of at least one axis");
  const auto width = static_cast<std::size_t>(shape.back());
  shape.push_back(2);
  py::array_t<double> bounds(shape);
  const std::span<const double> d(diameters.data(), static_cast<std::size_t>(diameters.size()));
  double* out = bounds.mutable_data();
  std::vector<double> lower(width), upper(width);
  for (std::size_t row = 0; width > 0 && row < d.size() / width; ++row) {
    inversion::LogBinBounds(d.subspan(row * width, width), lower, upper, lone.first, lone.second);
    for (std::size_t k = 0; k < width; ++k) {
      out[2 * (row * width + k)] = lower[k];
      out[2 * (row * width + k) + 1] = upper[k];
    }
  }
  return bounds;
}

}  // namespace

void DefineInversion(py::module_& m) {
  m.def("size_distributions", &SizeDistributions, py::arg("chain"), py::arg("max_charges"), py::arg("efficiency"),
        py::arg("with_values") = true, py::arg("tube_length") = 0.0, py::arg("equivalent_length") = 0.0,
        py::arg("transfer") = "triangle", py::arg("method") = "sequential");
  m.def("invert_chain_samples", &InvertChainSamples, py::arg("path"), py::arg("s82"), py::arg("max_charges"));
  m.def("log_bin_bounds", &LogBinBoundsOf, py::arg("diameters"),
        py::arg("lone") = std::pair<double, double>(kNaN, kNaN));
}

}  // namespace binding
