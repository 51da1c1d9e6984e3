#include "export/smps_export.h"

#include <algorithm>
#include <bit>
#include <map>
#include <type_traits>
#include <vector>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_csv.h"
#include "platform/parallel.h"
#include "platform/text_output.h"
#include "smpscalc/smps_calc.h"

namespace {

// A copy of `source`, or `previous` itself when it holds the same values (a
// sample whose selection failed repeats what the reader held before).
SharedArray<std::uint32_t> CopyOrShare(const std::vector<std::uint32_t>& source,
                                       const SharedArray<std::uint32_t>& previous) {
  if (!previous.empty() && previous.values() == source) return previous;
  return SharedArray<std::uint32_t>(source);
}

// ---- What differs between the two kinds of file ----

struct S80Export {
  using Reader = datafile::SmpsFile;
  using Calc = smpsCalc;
  static constexpr SmpsCsvKind kCsvKind = SmpsCsvKind::S80;
  // ".S80" files record no dead times: each sample gets zeros, one per bin.
  static constexpr bool kZeroDeadTimes = true;

  static void WriteHeader(platform::TextOutputFile& out, const Reader& reader) {
    WriteSmpsHeader(out, &reader);
  }

  static void CopyKindFields(SMPSSample& s, const Reader& /*reader*/, const SMPSSample* /*previous*/) {
    // A value below 0.1 means the instrument recorded none.
    if (s.sheathTemperature < 0.1) s.sheathTemperature = -100.0;
    if (s.sheathPressure < 0.1) s.sheathPressure = -100.0;
    s.softwareVersion = "NA";
    s.classifierSerial = "NA";
    s.neutralizerSerial = "NA";
    s.dmaSerial = "NA";
    s.detectorSerial = "NA";
    s.neutralizerModel = -1;
    s.delayTimeAdjust = 0.0;
    s.tubeLength = 0.0;
    s.relativeHumidity = 0.0;
    s.purgeTime = 0;
  }

  // Up-scan and retrace, ten bins per second.
  static std::uint32_t BinCount(const SMPSSample& s) {
    return (static_cast<std::uint32_t>(s.scanUpTime) + s.retraceTime) * 10u;
  }
};

struct S82Export {
  using Reader = datafile::Smps2File;
  using Calc = smpsCalc2;
  static constexpr SmpsCsvKind kCsvKind = SmpsCsvKind::S82;
  static constexpr bool kZeroDeadTimes = false;

  static void WriteHeader(platform::TextOutputFile& out, const Reader& reader) {
    WriteSmps2Header(out, &reader);
  }

  static std::string SerialOrNa(std::string serial) { return serial.empty() ? "NA" : serial; }

  static void CopyKindFields(SMPSSample& s, const Reader& reader, const SMPSSample* previous) {
    s.phaseDurations = {reader.GetPhaseDuration1(), reader.GetPhaseDuration2(), reader.GetPhaseDuration3(),
                        reader.GetPhaseDuration4()};
    s.dataRate = reader.GetDataRate();
    s.softwareVersion = reader.GetSoftwareVersion();
    s.classifierSerial = SerialOrNa(reader.GetClassifierSerial());
    s.dmaSerial = SerialOrNa(reader.GetDmaSerial());
    s.detectorSerial = SerialOrNa(reader.GetDetectorSerial());
    s.neutralizerSerial = SerialOrNa(reader.GetNeutralizerSerial());
    s.delayTimeAdjust = reader.GetDelayTimeAdjust();
    s.tubeLength = reader.GetTubeLength();
    s.relativeHumidity = reader.GetRelativeHumidity();
    s.purgeTime = static_cast<std::int32_t>(reader.GetPurgeTime());
    s.neutralizerModel = reader.GetNeutralizerModel();
    s.deadTimes = CopyOrShare(reader.GetDeadTimes(), previous ? previous->deadTimes : SharedArray<std::uint32_t>());
  }

  // Whole seconds of the four phases times the data rate, each cut to
  // 16 bits as the instrument software counts them.
  static std::uint32_t BinCount(const SMPSSample& s) {
    const std::uint32_t ms = s.phaseDurations[0] + s.phaseDurations[1] + s.phaseDurations[2] + s.phaseDurations[3];
    const auto seconds = static_cast<std::uint16_t>(ms / 1000u);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(seconds) * s.dataRate);
  }
};

// ---- The one export sequence ----

template <class Kind>
void FillSample(const typename Kind::Reader& reader, typename Kind::Calc& calc, SMPSSample& s,
                const SMPSSample* previous) {
  s.scanUpTime = reader.GetScanUpTime();
  s.retraceTime = reader.GetRetraceTime();
  s.viscosity = reader.GetViscosity();
  s.meanFreePath = reader.GetMeanFreePath();
  s.refViscosity = reader.GetRefViscosity();
  s.refMeanFreePath = reader.GetRefMeanFreePath();
  s.rawCounts = CopyOrShare(reader.GetRawCounts(), previous ? previous->rawCounts : SharedArray<std::uint32_t>());
  s.hvPolarity = reader.GetHvPolarity();
  s.sheathTemperature = reader.GetSheathTemperature();
  s.sheathPressure = reader.GetSheathPressure();
  s.sheathFlow = reader.GetSheathFlow();
  s.aerosolFlow = reader.GetAerosolFlow();
  s.dmaInnerRadius = reader.GetDmaInnerRadius();
  s.dmaOuterRadius = reader.GetDmaOuterRadius();
  s.dmaLength = reader.GetDmaLength();
  s.density = reader.GetDensity();
  s.impactorType = reader.GetImpactorType();
  s.lowerSize = reader.GetLowerSize();
  s.upperSize = reader.GetUpperSize();
  s.scansPerSample = reader.GetScansPerSample();
  s.delayTime = reader.GetDelayTime();
  s.startTime = reader.GetSampleTime();
  s.downScanFirst = static_cast<std::int32_t>(reader.GetDownScanFirst());
  s.lowVoltage = reader.GetLowVoltage();
  s.highVoltage = reader.GetHighVoltage();
  s.title = reader.GetTitle();
  s.comment = reader.GetComment();
  s.statusFlag = static_cast<std::int16_t>(reader.GetStatusFlag());
  s.cpcInletFlow = 0.0;
  s.cpcSampleFlow = 0.0;
  Kind::CopyKindFields(s, reader, previous);

  calc.viscosity = GasValue(s.viscosity, s.refViscosity);
  calc.meanFreePath = GasValue(s.meanFreePath, s.refMeanFreePath);
  s.transitTime = calc.TransitTime(s.sheathFlow, s.aerosolFlow, s.dmaInnerRadius, s.dmaOuterRadius, s.dmaLength);
  s.impactorD50 = calc.ImpactorD50(s.impactorType, s.aerosolFlow, s.density);
}

// The diameter classified at each bin k, at t = (k + 1) / 10 s, for both
// kinds whatever their data rate.
template <class Calc>
SharedArray<double> BinDiametersOf(Calc& calc, const BinDiameterInputs& in) {
  calc.viscosity = in.viscosity;
  calc.meanFreePath = in.meanFreePath;
  std::vector<double> mobilities(in.binCount);
  for (std::uint32_t k = 0; k < in.binCount; ++k) {
    const double t = static_cast<double>(k + 1) / 10.0;
    mobilities[k] = calc.ScanMobility(t, in.delayTime, in.scanUpTime, in.transitTime, in.lowerSize, in.upperSize);
  }
  // DiameterFromMobility(z, upper size, 1 charge) of every bin, all at once.
  std::vector<double> diameters(in.binCount);
  calc.DiametersFromMobilities(mobilities.data(), mobilities.size(), in.upperSize, 1.0, diameters.data());
  return SharedArray<double>(std::move(diameters));
}

// Decides which samples share a diameter array: the raw-data section has as
// many rows as the longest counts array, so only that many bins of a sample
// can ever be printed: an array is cut there, which leaves every printed cell
// as it would be. Work and memory thus follow the printed table, not bin
// counts a damaged header may claim. Sharing is decided in sample order,
// before anything is computed.
template <class Kind>
BinDiameterPlan PlanBinArrays(const SmpsSampleArray& samples) {
  std::size_t rows = 0;
  for (const auto& s : samples) rows = std::max(rows, s.rawCounts.size());
  BinDiameterCache cache;
  BinDiameterPlan plan;
  plan.s82 = std::is_same_v<typename Kind::Calc, smpsCalc2>;
  plan.computationOf.assign(samples.size(), BinDiameterPlan::kNone);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SMPSSample& s = samples[i];
    if (!s.readable) continue;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(Kind::BinCount(s), rows));
    const BinDiameterInputs in{s.scanUpTime,
                               length,
                               s.delayTime,
                               s.transitTime,
                               s.lowerSize,
                               s.upperSize,
                               GasValue(s.viscosity, s.refViscosity),
                               GasValue(s.meanFreePath, s.refMeanFreePath)};
    if (const std::size_t* known = cache.Find(in)) {
      plan.computationOf[i] = *known;
    } else {
      plan.computationOf[i] = plan.computations.size();
      cache.Insert(in, plan.computations.size());
      plan.computations.push_back(in);
    }
  }
  return plan;
}

template <class Calc>
std::vector<SharedArray<double>> ComputePlanned(const std::vector<BinDiameterInputs>& computations,
                                                unsigned threads) {
  std::vector<SharedArray<double>> diameters(computations.size());
  if (computations.size() < kParallelDiameterSamples) threads = 1;
  platform::ForEachIndex(computations.size(), threads, [&](std::size_t c) {
    Calc own;  // each thread sets the gas of its own calculator
    diameters[c] = BinDiametersOf(own, computations[c]);
  });
  return diameters;
}

// Gives every sample its bin diameters (and, for ".S80", its zero dead
// times) as the plan says. The arrays are computed spread over the threads
// `threads` allows when there are enough of them, each from its own inputs
// only; last they are handed to the samples. Every array is what one thread
// computes for it, so the CSV does not depend on the number of threads.
template <class Kind>
void AssignBinArrays(SmpsSampleArray& samples, unsigned threads) {
  const BinDiameterPlan plan = PlanBinArrays<Kind>(samples);
  const std::vector<SharedArray<double>> diameters =
      ComputePlanned<typename Kind::Calc>(plan.computations, threads);
  std::map<std::uint32_t, SharedArray<std::uint32_t>> zeros;  // by length
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t c = plan.computationOf[i];
    if (c == BinDiameterPlan::kNone) continue;
    SMPSSample& s = samples[i];
    s.binDiameters = diameters[c];
    if constexpr (Kind::kZeroDeadTimes) {
      const auto length = plan.computations[c].binCount;
      auto [it, added] = zeros.try_emplace(length);
      if (added) it->second = SharedArray<std::uint32_t>(std::vector<std::uint32_t>(length, 0u));
      s.deadTimes = it->second;
    }
  }
}

// Selects every sample in turn and fills the sample array from it.
template <class Kind>
void FillSamples(typename Kind::Reader& reader, typename Kind::Calc& calc, SmpsSampleArray& samples,
                 const SampleFilled& filled = {}) {
  SmpsSampleArray().swap(samples);
  // Every sample of the chain's record index, in index order. A record that
  // cannot be read keeps its place and number with empty cells: the values
  // the reader still holds belong to another sample.
  const std::uint32_t count = reader.GetTotalRecordCount();
  samples.resize(count);
  const SMPSSample* previous = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!reader.SelectRecord(i)) {
      samples[i].readable = false;
      continue;
    }
    FillSample<Kind>(reader, calc, samples[i], previous);
    if (filled) filled(i, samples[i]);
    previous = &samples[i];
  }
}

template <class Kind>
bool ReadSamples(typename Kind::Reader* reader, SmpsSampleArray& samples, const SampleFilled& filled = {}) {
  if (reader == nullptr) return false;
  typename Kind::Calc calc;
  FillSamples<Kind>(*reader, calc, samples, filled);
  AssignBinArrays<Kind>(samples, platform::ConfiguredThreads(kThreadsVariable));
  return true;
}

template <class Kind>
bool ReadSamplesPlanned(typename Kind::Reader* reader, SmpsSampleArray& samples, const SampleFilled& filled,
                        BinDiameterPlan& plan) {
  plan = {};
  if (reader == nullptr) return false;
  typename Kind::Calc calc;
  FillSamples<Kind>(*reader, calc, samples, filled);
  plan = PlanBinArrays<Kind>(samples);
  return true;
}

template <class Kind>
datafile::ExportStatus RunSmpsExport(typename Kind::Reader* reader, const std::string& outputPath,
                                     SmpsSampleArray& samples, char separator) {
  if (reader == nullptr) return datafile::ExportStatus::Stopped();
  typename Kind::Calc calc;
  platform::TextOutputFile out;
  // A CSV that cannot be created leaves the stream failed: nothing is
  // written, but every sample is still selected (the ".S80" reader brings
  // delay times up to date in the data file as it selects them).
  out.Create(outputPath);
  Kind::WriteHeader(out, *reader);
  const std::uint16_t cpcModel = reader->GetCpcModel();

  FillSamples<Kind>(*reader, calc, samples);
  if (out.Good()) AssignBinArrays<Kind>(samples, platform::ConfiguredThreads(kThreadsVariable));

  WriteSampleTable(out, samples, cpcModel, Kind::kCsvKind, separator);
  const bool written = out.Close();
  SmpsSampleArray().swap(samples);
  if (!written) return datafile::ExportStatus::Failed(datafile::FileProblem::Kind::OutputFailed, outputPath);
  return {};
}

}  // namespace

datafile::ExportStatus ExportSmpsCsv(datafile::SmpsFile* reader, const std::string& outputPath,
                                     SmpsSampleArray& samples, char separator) {
  return RunSmpsExport<S80Export>(reader, outputPath, samples, separator);
}

datafile::ExportStatus ExportSmps2Csv(datafile::Smps2File* reader, const std::string& outputPath,
                                      SmpsSampleArray& samples, char separator) {
  return RunSmpsExport<S82Export>(reader, outputPath, samples, separator);
}

bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples) {
  return ReadSamples<S80Export>(reader, samples);
}

bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples) {
  return ReadSamples<S82Export>(reader, samples);
}

bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples, const SampleFilled& filled) {
  return ReadSamples<S80Export>(reader, samples, filled);
}

bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples, const SampleFilled& filled) {
  return ReadSamples<S82Export>(reader, samples, filled);
}

bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples, const SampleFilled& filled,
                     BinDiameterPlan& plan) {
  return ReadSamplesPlanned<S80Export>(reader, samples, filled, plan);
}

bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples, const SampleFilled& filled,
                      BinDiameterPlan& plan) {
  return ReadSamplesPlanned<S82Export>(reader, samples, filled, plan);
}

std::vector<SharedArray<double>> ComputeBinDiameters(const BinDiameterPlan& plan, unsigned threads) {
  return plan.s82 ? ComputePlanned<smpsCalc2>(plan.computations, threads)
                  : ComputePlanned<smpsCalc>(plan.computations, threads);
}

// ---- BinDiameterCache ----

std::array<std::uint64_t, 8> BinDiameterCache::Key(const BinDiameterInputs& in) {
  return {in.scanUpTime,
          in.binCount,
          std::bit_cast<std::uint64_t>(in.delayTime),
          std::bit_cast<std::uint64_t>(in.transitTime),
          std::bit_cast<std::uint64_t>(in.lowerSize),
          std::bit_cast<std::uint64_t>(in.upperSize),
          std::bit_cast<std::uint64_t>(in.viscosity),
          std::bit_cast<std::uint64_t>(in.meanFreePath)};
}

const std::size_t* BinDiameterCache::Find(const BinDiameterInputs& inputs) {
  const auto key = Key(inputs);
  for (auto& slot : slots_) {
    if (slot.used && slot.key == key) {
      slot.lastUse = ++clock_;
      ++hits_;
      return &slot.computation;
    }
  }
  ++misses_;
  return nullptr;
}

void BinDiameterCache::Insert(const BinDiameterInputs& inputs, std::size_t computation) {
  // Replace the slot used least recently (a free one first).
  Slot* victim = &slots_[0];
  for (auto& slot : slots_) {
    if (!slot.used) {
      victim = &slot;
      break;
    }
    if (slot.lastUse < victim->lastUse) victim = &slot;
  }
  victim->key = Key(inputs);
  victim->computation = computation;
  victim->lastUse = ++clock_;
  victim->used = true;
}
