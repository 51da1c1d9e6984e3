#pragma once
// The mobility sizer fuzz targets (".S80", ".S82"): the input becomes a file
// or a chain of up to three files; it is opened and every sample is selected
// and read through the accessors, the CSV is written, and the samples are
// read again and their size distributions inverted.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "fuzz/fuzz_support.h"
#include "inversion/size_distribution.h"
#include "shell/problem_boxes.h"

inline bool ReadSamplesOf(datafile::SmpsFile* reader, SmpsSampleArray& samples) {
  return ReadSmpsSamples(reader, samples);
}
inline bool ReadSamplesOf(datafile::Smps2File* reader, SmpsSampleArray& samples) {
  return ReadSmps2Samples(reader, samples);
}

template <class Reader, class Export>
void FuzzSmpsReader(const std::uint8_t* data, std::size_t size, const std::string& ext, Export exportCsv) {
  fuzzsupport::QuietMessageBoxes();
  auto paths = fuzzsupport::WriteChainFiles(data, size, "chain", ext);
  Reader reader;
  PresentProblemsOf(reader);  // the boxes and the chain question, as the converter shows them
  std::string path = paths[fuzzsupport::ChosenChainFile(data, size, paths.size())];
  if (!reader.OpenDataFile(path)) return;
  volatile double sink = 0;
  std::size_t bins = 0;
  for (std::uint32_t n = 0; n <= reader.GetTotalRecordCount(); ++n) {
    reader.SelectRecord(n);
    sink = sink + reader.GetDelayTime() + static_cast<double>(reader.GetRawCounts().size()) +
           static_cast<double>(reader.GetSampleTime()) + reader.GetFileSampleCount();
    bins += reader.GetRawCounts().size();
  }
  // The export and the sample read solve for a diameter at every bin of
  // every sample (most of the time an input takes); keep the inputs whose
  // export is quick, and invert only the smaller ones, so the fuzzer stays
  // fast. Larger inputs take the same paths, only more often.
  if (bins > 256 || reader.GetFileSampleCount() > 16) return;
  SmpsSampleArray samples;
  exportCsv(&reader, fuzzsupport::ScratchFolder() + "/out.csv", samples, ',');
  if (bins > 96) return;
  ReadSamplesOf(&reader, samples);
  std::vector<inversion::Diagnostic> diagnostics;
  const auto distributions = inversion::InvertSamples(samples, inversion::InversionOptions{}, &diagnostics);
  for (const auto& d : distributions) sink = sink + d.totalNumber + static_cast<double>(d.dNdlogDp.size());
}
