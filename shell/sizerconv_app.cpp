/*
 * Turns one command line into one conversion. The paths are taken, the input kind is read off the
 * extension, the output is compared with the input's own chain, and only then is a reader opened
 * and passed to the exporter for that kind. The steps communicate through members: each later step
 * runs only while resultCode is still kResultDone. The export methods work on the reader that Run
 * has opened, and Run releases it before returning. InitInstance adds the report, built from the
 * code and the paths and texts that Run leaves behind.
 */
#include "shell/sizerconv_app.h"

#include <vector>

#include "datafile/chain_files.h"
#include "datafile/ropc_file.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/ops_export.h"
#include "export/smps_export.h"
#include "shell/path_intake.h"
#include "shell/problem_boxes.h"

CSizerconvApp::CSizerconvApp(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

CSizerconvApp::~CSizerconvApp() = default;

// The length test has to come first, since size() - 4 would wrap around for a shorter path.
// "scan_1.S80" gives kKindSmps, "scan_1.s80" gives kKindNone.
int FileKindOf(const std::string& path) {
  if (path.size() < 4 || path[path.size() - 4] != '.') return kKindNone;
  const std::string ending = path.substr(path.size() - 4);
  if (ending == ".O30") return kKindOps;
  if (ending == ".S80") return kKindSmps;
  if (ending == ".S82") return kKindSmps2;
  return kKindNone;
}

namespace {

std::unique_ptr<datafile::DataFile> CreateReader(int kind) {
  switch (kind) {
    case kKindOps: return std::make_unique<datafile::RopcFile>();
    case kKindSmps: return std::make_unique<datafile::SmpsFile>();
    case kKindSmps2: return std::make_unique<datafile::Smps2File>();
    default: return nullptr;
  }
}

}  // namespace

int CSizerconvApp::Run() {
  resultCode = kResultDone;
  fileKind = kKindNone;
  readerError.clear();
  outputIsInput.clear();
  ConverterPaths paths = TakeConverterPaths(argc_, argv_);
  inputPath = paths.input;
  outputPath = paths.output;
  if (inputPath.empty() || outputPath.empty()) resultCode = kResultBadPaths;

  if (resultCode == kResultDone) {
    fileKind = FileKindOf(inputPath);
    if (fileKind == kKindNone) resultCode = kResultBadPaths;
  }
  // The name is completed before the chain check, so that the name compared is the one written:
  // "out" becomes "out.tmp".
  if (resultCode == kResultDone && outputPath.find('.') == std::string::npos) outputPath += ".tmp";

  // An output that is a file of the input's chain is refused before the
  // chain is opened for the conversion: the ".S80" reader may write a
  // recomputed delay time into its files as soon as a record is selected.
  if (resultCode == kResultDone) {
    std::vector<std::string> outputs{outputPath};
    // An OPS conversion has a second output, the companion table, which must not hit the input's
    // chain either.
    if (fileKind == kKindOps) outputs.push_back(CompanionTablePath(outputPath));
    if (auto walker = CreateReader(fileKind)) {
      if (auto found = datafile::FindOutputOnInput(outputs, *walker, inputPath)) {
        resultCode = ResultCodeOf(Converter::Sizerconv, found->output == outputPath
                                                            ? datafile::FileProblem::Kind::OutputFailed
                                                            : datafile::FileProblem::Kind::CompanionFailed);
        outputIsInput = found->input;
      }
    }
  }

  if (resultCode == kResultDone) {
    reader = CreateReader(fileKind);
    if (reader) {
      PresentProblemsOf(*reader);
      reader->SetKeepViewsForConversion(true);
      // Files copied from a system that ignores letter case may be named
      // "scan_1.s80" where the user (or a calling program) says "scan_1.S80".
      reader->SetFindInputIgnoringCase(true);
    }
    if (!reader) {
      resultCode = ResultCodeOf(Converter::Sizerconv, datafile::FileProblem::Kind::NoReader);
    } else if (!reader->OpenDataFile(inputPath)) {
      resultCode = kResultNotOpened;
      readerError = reader->GetLastError();
    } else {
      switch (fileKind) {
        case kKindOps: ExportOpsCsv(); break;
        case kKindSmps: ExportSmpsCsv(); break;
        case kKindSmps2: ExportSmps2Csv(); break;
      }
    }
    // The reader goes away whether or not it opened; its error text was copied to readerError
    // above because the report is made later.
    reader.reset();
  }
  return resultCode;
}

int CSizerconvApp::InitInstance() {
  int code = Run();
  // With kResultBinFailed the report has to name the companion table, not the CSV file.
  const std::string output = code == kResultBinFailed ? CompanionTablePath(outputPath) : outputPath;
  ReportResultCode(code, ExplainSizerconvResult({code, inputPath, output, readerError,
                                                 !inputPath.empty() && !outputPath.empty() && fileKind == kKindNone,
                                                 outputIsInput, OutputErrorText()}));
  return code;
}

bool CSizerconvApp::Finish(const datafile::ExportStatus& status) {
  // A code of 0 leaves resultCode as it was; completeness is returned separately and does not
  // change the code.
  if (const int code = ResultCodeOf(Converter::Sizerconv, status.problems)) resultCode = code;
  return status.complete;
}

bool CSizerconvApp::ExportOpsCsv() {
  auto* ropc = dynamic_cast<datafile::RopcFile*>(reader.get());
  if (!ropc) return false;
  // The leading :: selects the free function; without it the name would find this member.
  return Finish(::ExportOpsCsv(*ropc, outputPath));
}

bool CSizerconvApp::ExportSmpsCsv() {
  return Finish(::ExportSmpsCsv(dynamic_cast<datafile::SmpsFile*>(reader.get()), outputPath, sampleArray, separator));
}

bool CSizerconvApp::ExportSmps2Csv() {
  return Finish(
      ::ExportSmps2Csv(dynamic_cast<datafile::Smps2File*>(reader.get()), outputPath, sampleArray, separator));
}
