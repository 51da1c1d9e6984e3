#pragma once
// Modal message boxes of the converters. When the program has somewhere to
// write to (a terminal, a console, or standard error sent to a file or a
// pipe) a box is one line on standard error, "<caption>: <text>", and a
// Yes/No question is asked on the terminal when one is attached and answered
// Yes otherwise. On Windows a program started without a console and without
// standard error (from another program's window) shows a real modal message
// box instead; a question is answered Yes only where no window can be shown.
// Tests install their own handler to see every box and to choose the answers.
//
// The readers show nothing themselves: they report problems as values, and
// the converters' shell shows them here. A thread may take the boxes shown on
// it as values (ThreadMessageSink) while the process-wide handler and the
// terminal stay untouched for every other thread.

#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class BoxIcon { Information, Warning, Question, Error };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  BoxIcon icon;
  BoxButtons buttons;
};

using MessageBoxHandler = std::function<BoxAnswer(const MessageBoxRequest&)>;

// Shows a box and waits for its answer.
BoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok);

// Installs `handler` (an empty one restores the terminal behaviour) and returns
// the handler it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// While it lives, every box shown on the constructing thread goes to
// `handler` instead of the process-wide handler or the terminal. Sinks nest:
// the previous sink of the thread returns when this one ends. Other threads
// are not affected, so readers on different threads may each have their own.
class ThreadMessageSink {
 public:
  explicit ThreadMessageSink(MessageBoxHandler handler);
  ~ThreadMessageSink();
  ThreadMessageSink(const ThreadMessageSink&) = delete;
  ThreadMessageSink& operator=(const ThreadMessageSink&) = delete;

 private:
  MessageBoxHandler handler_;
  const MessageBoxHandler* previous_;
};

// Numbered texts of the converters' message table.
inline constexpr int kMsgChainQuestion = 5004;
inline constexpr int kMsgFileMissing = 5005;

// The text of the chain question (message 5004).
std::string ChainQuestionText();
// The "File Missing" text (message 5005) for a chain file that cannot be
// opened, named from the file whose header links to it.
std::string FileMissingText(const std::string& missingPath, const std::string& callerPath);
// The "File Missing" text for a chain file whose exact name is missing while
// several files of its folder (`candidates`, full paths) differ from it only
// in letter case: which one is meant is not clear, and none is taken.
std::string FileNameUnclearText(const std::string& missingPath, const std::string& callerPath,
                                const std::vector<std::string>& candidates);
// The reason an input file is not opened when its exact name is missing and
// several files of its folder (`candidates`, full paths) differ from it only
// in letter case.
std::string InputNameUnclearText(const std::string& path, const std::vector<std::string>& candidates);

}  // namespace platform
