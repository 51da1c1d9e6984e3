#include "mobiconv/mobiconv_app.h"

#include <new>

#include "datafile/chain_files.h"
#include "shell/path_intake.h"
#include "shell/problem_boxes.h"
#include "shell/result_codes.h"

namespace mobiconv {

std::string RemoveExtension(const std::string& path) {
  if (path.size() >= 4 && path[path.size() - 4] == '.') return path.substr(0, path.size() - 4);
  return path;
}

std::string AdjustInputPath(const std::string& path) { return RemoveExtension(path) + ".N10"; }

}  // namespace mobiconv

CMobiconvApp::CMobiconvApp(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

CMobiconvApp::~CMobiconvApp() = default;

int CMobiconvApp::Run() {
  resultCode = mobiconv::kResultDone;
  outputIsInput.clear();
  ConverterPaths paths = TakeConverterPaths(argc_, argv_);
  inputPath = paths.input;
  outputPath = paths.output;
  pathsPresent = !inputPath.empty() && !outputPath.empty();
  if (!pathsPresent) {
    resultCode = mobiconv::kResultBadPaths;
    return resultCode;
  }

  // Every input is an ".N10" file; the output's extension gives way to the
  // ".tmp" the export appends.
  inputPath = mobiconv::AdjustInputPath(inputPath);
  outputPath = mobiconv::RemoveExtension(outputPath);

  // An output that is a file of the input's chain, whichever files of it the
  // user then asks to convert, is refused before anything is opened.
  {
    datafile::DvmFile walker;
    if (auto found = datafile::FindOutputOnInput({CsvPath()}, walker, inputPath)) {
      outputIsInput = found->input;
      resultCode = ResultCodeOf(Converter::Mobiconv, datafile::FileProblem::Kind::OutputFailed);
      return resultCode;
    }
  }

  reader.reset(new (std::nothrow) datafile::DvmFile);
  if (reader) {
    PresentProblemsOf(*reader);
    reader->SetKeepViewsForConversion(true);
    // The ".N10" put in place of the input's extension may differ in letter
    // case from the file's own name (files copied from another system).
    reader->SetFindInputIgnoringCase(true);
  }
  if (!reader) {
    resultCode = ResultCodeOf(Converter::Mobiconv, datafile::FileProblem::Kind::NoReader);
  } else if (!reader->OpenDataFile(inputPath)) {
    resultCode = mobiconv::kResultNotOpened;
  } else if (reader->HasSecondArray()) {
    resultCode = ResultCodeOf(Converter::Mobiconv, datafile::FileProblem::Kind::SecondArray);
  } else {
    ExportDvmCsv();
  }
  return resultCode;
}

int CMobiconvApp::InitInstance() {
  int code = Run();
  const std::string csv = outputPath.empty() ? std::string() : CsvPath();
  ReportResultCode(code, ExplainMobiconvResult({code, inputPath, csv,
                                                reader ? reader->GetLastError() : std::string(), false,
                                                outputIsInput, OutputErrorText()}));
  return code;
}

std::string CMobiconvApp::CsvPath() const { return mobiconv::CsvPathOf(outputPath); }

bool CMobiconvApp::ExportDvmCsv() {
  const datafile::ExportStatus status = mobiconv::ExportDvmCsv(reader.get(), outputPath);
  if (const int code = ResultCodeOf(Converter::Mobiconv, status.problems)) resultCode = code;
  return status.complete;
}
