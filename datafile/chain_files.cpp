#include "datafile/chain_files.h"

#include <algorithm>
#include <iterator>

#include "platform/file_identity.h"

namespace datafile {

std::vector<std::string> ListChainFiles(DataFile& reader, const std::string& path) {
  // The problems of this walk are not the user's business: the conversion
  // that follows walks the chain again and reports them then. No question is
  // asked: every file of the chain is listed.
  reader.SetProblemListener({});
  reader.SetChainQuestion({});
  reader.SetReadOnly(true);
  reader.SetHeadersOnly(true);
  // The same file the conversion then takes, in whatever letter case it is named.
  reader.SetFindInputIgnoringCase(true);
  std::string first = path;
  if (!reader.OpenDataFile(first)) return {};
  std::vector<std::string> files = reader.GetFileList();
  reader.CloseDataFile();
  return files;
}

std::optional<OutputOnInput> FindOutputOnInput(const std::vector<std::string>& outputs,
                                               const std::vector<std::string>& files) {
  std::vector<std::optional<platform::FileIdentity>> inputs;
  for (const std::string& output : outputs) {
    const auto identity = platform::IdentifyFile(output);
    if (!identity) continue;
    if (inputs.empty()) std::transform(files.begin(), files.end(), std::back_inserter(inputs), platform::IdentifyFile);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (inputs[i] == identity) return OutputOnInput{output, files[i]};
    }
  }
  return std::nullopt;
}

std::optional<OutputOnInput> FindOutputOnInput(const std::vector<std::string>& outputs, DataFile& reader,
                                               const std::string& inputPath) {
  if (std::none_of(outputs.begin(), outputs.end(),
                   [](const std::string& output) { return platform::IdentifyFile(output).has_value(); })) {
    return std::nullopt;
  }
  return FindOutputOnInput(outputs, ListChainFiles(reader, inputPath));
}

}  // namespace datafile
