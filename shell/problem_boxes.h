#pragma once
// How the converters present the problems of the readers: each problem the
// user is told of at once becomes a message box (a caption, an icon and the
// problem's text); the reasons an input is refused and the outputs' failures
// are told by the result code instead. The chain question is asked here too.

#include <optional>

#include "datafile/data_file.h"
#include "platform/message_box.h"

// The box of `problem`; none for a problem the result code tells.
std::optional<platform::MessageBoxRequest> ProblemBox(const datafile::FileProblem& problem);

// Shows the box of `problem`, if it has one.
void ShowProblem(const datafile::FileProblem& problem);

// Asks whether the whole chain of a file that names a predecessor or a
// successor is converted (Yes) or that file alone (No).
bool AskChainQuestion();

// Lets `reader` show its problems' boxes as it meets them and ask the chain
// question, as the converters do.
void PresentProblemsOf(datafile::DataFile& reader);
