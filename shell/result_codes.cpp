/*
 * Maps the problems of a run to the number a converter ends with, and that number to a sentence
 * for a person. ResultCodeOf does the first from one table for both converters; the Explain
 * functions do the second from a RunOutcome, sharing the wording of codes 1 to 3. ReportResultCode
 * then prints both, the number on standard output and the sentence on standard error.
 */
#include "shell/result_codes.h"

#include <cstdio>
#include <cstring>

#include "platform/binary_file.h"

#include "platform/terminal.h"

namespace {

using Kind = datafile::FileProblem::Kind;

// The problems that end a run, and the code each gives it.
struct ResultCodeRow {
  // Each row holds one kind with a code per converter; a 0 in a column has the same effect as
  // having no row.
  Kind kind;
  int sizerconv;
  int mobiconv;
};

// Kinds not listed give 0, so a new kind that should end a run needs a row here. The lookup stops
// at the first match, so a second row for a kind would be ignored.
constexpr ResultCodeRow kResultCodes[] = {
    {Kind::NoReader, kResultNoReader, mobiconv::kResultNoReader},
    // The input is refused.
    {Kind::EmptyFile, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::OldFormat, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::NotThisFormat, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::OtherInstrument, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::HeaderUnreadable, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::NotValid, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::NoRecords, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::OpenFailed, kResultNotOpened, mobiconv::kResultNotOpened},
    {Kind::InputNameUnclear, kResultNotOpened, mobiconv::kResultNotOpened},
    // The output.
    {Kind::OutputFailed, kResultCsvFailed, mobiconv::kResultOutputFailed},
    {Kind::CompanionFailed, kResultBinFailed, 0},  // 0: not met by that converter
    {Kind::SecondArray, 0, mobiconv::kResultSecondArray},
};

// Tries the most specific reason first: the output being one of the input's own files, then the
// system's error text, then a general list of likely causes.
std::string OutputProblem(const std::string& what, const RunOutcome& o) {
  if (!o.outputIsInput.empty()) {
    return what + " " + o.output + " is the data file " + o.outputIsInput +
           " of the input's chain; nothing was written and the data file is unchanged.";
  }
  if (!o.outputError.empty()) {
    return what + " " + o.output + " could not be created or written completely: " + o.outputError + ".";
  }
  return what + " " + o.output +
         " could not be created or written completely: its folder may be missing or not writable, "
         "a file of that name may be read-only, or the disk may be full.";
}

std::string NotOpened(const std::string& kind, const RunOutcome& o) {
  std::string line = "the input " + o.input + " does not open as " + kind + " data file";
  if (!o.readerError.empty()) line += ": " + o.readerError;
  // A reader's reason may already end in a full stop, so one is added only where it is lacking.
  // The line is never empty here, which back() needs.
  if (line.back() != '.') line += '.';
  return line;
}

// Codes 1 to 3 mean the same for both converters; empty for the others.
std::string SharedReason(const RunOutcome& o, const std::string& kind) {
  // Mobiconv's codes are compared with Sizerconv's names too, which holds because the header
  // asserts that the values are equal. Code 4 differs between the programs, so each caller handles
  // it.
  switch (o.code) {
    case kResultNoReader: return "no reader could be created (out of memory).";
    case kResultNotOpened: return NotOpened(kind, o);
    case kResultCsvFailed: return OutputProblem("the CSV file", o);
    default: return {};
  }
}

std::string Line(const char* program, const RunOutcome& o, std::string why) {
  // A code without wording still gets a line: 7 would give "Sizerconv: result 7."
  if (why.empty()) why = "result " + std::to_string(o.code) + ".";
  return std::string(program) + ": " + why;
}

}  // namespace

std::string ExplainSizerconvResult(const RunOutcome& o) {
  if (o.code == kResultDone) return {};
  std::string why = SharedReason(o, "a");
  if (o.code == kResultBinFailed) why = OutputProblem("the companion file", o);
  if (o.code == kResultBadPaths) {
    why = o.badExtension ? "the input " + o.input + " does not end in .O30, .S80 or .S82 (upper case)."
                         : "an input path and an output path are needed.";
    // The usage follows either reason for code 5, the wrong extension as well as the absent path.
    why +=
        "\nUsage: Sizerconv INPUT??OUTPUT\n"
        "       Sizerconv INPUT ?? OUTPUT\n"
        "       Sizerconv            (line 1 input, line 2 output of FileNames.txt beside the program)\n"
        "INPUT ends in .O30, .S80 or .S82; an OUTPUT without any \".\" gets \".tmp\" appended.";
  }
  return Line("Sizerconv", o, why);
}

std::string ExplainMobiconvResult(const RunOutcome& o) {
  if (o.code == mobiconv::kResultDone) return {};
  std::string why = SharedReason(o, "an .N10");
  if (o.code == mobiconv::kResultSecondArray) {
    why = "the input " + o.input +
          " records a second value array per record, which the CSV cannot hold; nothing was written.";
  }
  if (o.code == mobiconv::kResultBadPaths) {
    why =
        "an input path and an output path are needed.\n"
        "Usage: Mobiconv INPUT??OUTPUT\n"
        "       Mobiconv INPUT ?? OUTPUT\n"
        "       Mobiconv             (line 1 input, line 2 output of FileNames.txt beside the program)\n"
        "INPUT's extension is replaced by .N10; OUTPUT's by .tmp.";
  }
  return Line("Mobiconv", o, why);
}

// Gives 0 both for a kind without a row and for one whose column is 0, such as CompanionFailed for
// Mobiconv.
int ResultCodeOf(Converter converter, Kind kind) {
  for (const ResultCodeRow& row : kResultCodes) {
    if (row.kind == kind) return converter == Converter::Sizerconv ? row.sizerconv : row.mobiconv;
  }
  return 0;
}

int ResultCodeOf(Converter converter, const std::vector<datafile::FileProblem>& problems) {
  for (const auto& problem : problems) {
    // A code of 0 counts as false, so the search goes on: EndsInsideRecord followed by
    // OutputFailed gives Sizerconv 3.
    if (const int code = ResultCodeOf(converter, problem.kind)) return code;
  }
  return 0;
}

// An empty result makes OutputProblem fall back to its general list of causes.
std::string OutputErrorText() {
  const int error = platform::BinaryFile::LastWriteErrorNumber();
  return error != 0 ? std::strerror(error) : std::string();
}

void ReportResultCode(int resultCode, const std::string& explanation) {
  std::printf("%d\n", resultCode);
  // Flushed before the explanation is written, so the number comes first when both streams share a
  // terminal.
  std::fflush(stdout);
  if (!explanation.empty() && platform::StandardErrorIsTerminal()) {
    std::fprintf(stderr, "%s\n", explanation.c_str());
    std::fflush(stderr);
  }
}
