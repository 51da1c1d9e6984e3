#pragma once
// The files of a chain, and whether an output path names one of them. A
// conversion that wrote its CSV over a file of its own input's chain would
// destroy the measurement it reads; the converters look for such an output
// before anything is opened for writing. The comparison is by file identity,
// so no spelling of a path, symbolic link or hard link slips through.

#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"

namespace datafile {

// The files of the chain `path` belongs to, the first file first, as
// `reader` (a fresh reader of the path's kind) finds them from their headers
// alone: read only, no record indexed, no problem told, and the chain question
// answered Yes, so that every file of the chain is listed. Empty when `path`
// does not open as a data file.
std::vector<std::string> ListChainFiles(DataFile& reader, const std::string& path);

// An output path that names a file of the input's chain.
struct OutputOnInput {
  std::string output;  // the output path, as given
  std::string input;   // the file of the chain it names, as the chain lists it
};

// The first of `outputs` that names one of `files`. An output that does not
// exist yet names none.
std::optional<OutputOnInput> FindOutputOnInput(const std::vector<std::string>& outputs,
                                               const std::vector<std::string>& files);

// The same for the chain `inputPath` belongs to, listed with `reader` only
// when one of `outputs` exists (only an existing file can be one of the
// chain's): a conversion to a new output costs no more than looking its name
// up.
std::optional<OutputOnInput> FindOutputOnInput(const std::vector<std::string>& outputs, DataFile& reader,
                                               const std::string& inputPath);

}  // namespace datafile
