#pragma once
// The mobility sizer fuzz targets (".S80", ".S82"): the input becomes a file
// or a chain of up to three files; it is opened and every sample is selected
// and read through the accessors the export uses.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

template <class Reader>
void FuzzSmpsReader(const std::uint8_t* data, std::size_t size, const std::string& ext) {
  fuzzsupport::QuietMessageBoxes();
  auto paths = fuzzsupport::WriteChainFiles(data, size, "chain", ext);
  Reader reader;
  std::string path = paths[size > 1 ? (data[1] % paths.size()) : 0];
  if (!reader.OpenDataFile(path)) return;
  volatile double sink = 0;
  for (std::uint32_t n = 0; n <= reader.GetTotalRecordCount(); ++n) {
    reader.SelectRecord(n);
    sink = sink + reader.GetDelayTime() + static_cast<double>(reader.GetRawCounts().size()) +
           static_cast<double>(reader.GetSampleTime()) + reader.GetFileSampleCount();
  }
}
