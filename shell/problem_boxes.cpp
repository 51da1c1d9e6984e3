/*
 * Turns a reader's problem into a message box by looking its kind up in one table.
 * PresentProblemsOf hands ShowProblem and AskChainQuestion to a reader as callbacks, so the boxes
 * come up while that reader works.
 */
#include "shell/problem_boxes.h"

namespace {

using Kind = datafile::FileProblem::Kind;
using platform::BoxIcon;

// The box's text is not kept here, since it comes from the problem itself; a row fixes only what
// is the same for the whole kind.
struct BoxStyle {
  Kind kind;
  const char* caption;
  BoxIcon icon;
};

// The captions and icons of the boxes, by kind of problem.
constexpr BoxStyle kBoxStyles[] = {
    {Kind::EndsInsideRecord, "File Error", BoxIcon::Warning},
    {Kind::FewerRecords, "File Error", BoxIcon::Warning},
    {Kind::MissingFile, "File Missing", BoxIcon::Warning},
    {Kind::ReadFailed, "File Error", BoxIcon::Warning},
    {Kind::ChainLoops, "File Error", BoxIcon::Warning},
    {Kind::TooManyRecords, "File Error", BoxIcon::Warning},
    {Kind::NoRecordLayout, "File Error", BoxIcon::Information},
    {Kind::BadChannelCount, "", BoxIcon::Warning},
    {Kind::RecordHeaderDamaged, "", BoxIcon::Warning},
    {Kind::RecordDataDamaged, "", BoxIcon::Warning},
    {Kind::DelayTimeNotWritten, "File Error", BoxIcon::Warning},
    {Kind::EmptyFile, "", BoxIcon::Warning},
    {Kind::OldFormat, "File Error", BoxIcon::Information},
    {Kind::NotThisFormat, "File Error", BoxIcon::Information},
    {Kind::OtherInstrument, "File Error", BoxIcon::Information},
    {Kind::HeaderUnreadable, "File Error", BoxIcon::Information},
};

}  // namespace

// A kind without a row, such as OutputFailed, gives nullopt. Having a row does not exclude a
// result code: EmptyFile has both.
std::optional<platform::MessageBoxRequest> ProblemBox(const datafile::FileProblem& problem) {
  for (const BoxStyle& style : kBoxStyles) {
    if (style.kind == problem.kind) {
      return platform::MessageBoxRequest{problem.text, style.caption, style.icon, platform::BoxButtons::Ok};
    }
  }
  return std::nullopt;
}

void ShowProblem(const datafile::FileProblem& problem) {
  if (auto box = ProblemBox(problem)) platform::ShowMessageBox(box->text, box->caption, box->icon, box->buttons);
}

// Only Yes gives true; whatever else the box answers means the file alone.
bool AskChainQuestion() {
  return platform::ShowMessageBox(platform::ChainQuestionText(), "File Question?", BoxIcon::Question,
                                  platform::BoxButtons::YesNo) == platform::BoxAnswer::Yes;
}

// Must run before the reader meets its first problem, or that one goes to no box of this listener.
void PresentProblemsOf(datafile::DataFile& reader) {
  reader.SetProblemListener(ShowProblem);
  reader.SetChainQuestion(AskChainQuestion);
}
