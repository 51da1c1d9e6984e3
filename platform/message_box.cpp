#include "platform/message_box.h"

#include <cstdio>
#include <utility>

#include "platform/terminal.h"

namespace platform {
namespace {

MessageBoxHandler& InstalledHandler() {
  static MessageBoxHandler handler;
  return handler;
}

// The sink of this thread, when one is set.
thread_local const MessageBoxHandler* threadSink = nullptr;

BoxAnswer TerminalBox(const MessageBoxRequest& box) {
  std::string line = box.caption.empty() ? box.text : box.caption + ": " + box.text;
  if (box.buttons == BoxButtons::Ok) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return BoxAnswer::Ok;
  }
  // A question: ask when a person can answer, else take Yes, which loses
  // nothing (the whole chain is converted).
  if (!StandardInputIsTerminal() || !StandardErrorIsTerminal()) {
    std::fprintf(stderr, "%s [answered Yes]\n", line.c_str());
    std::fflush(stderr);
    return BoxAnswer::Yes;
  }
  std::fprintf(stderr, "%s [Y/n] ", line.c_str());
  std::fflush(stderr);
  char reply[64] = {};
  if (!std::fgets(reply, sizeof reply, stdin)) return BoxAnswer::Yes;
  return (reply[0] == 'n' || reply[0] == 'N') ? BoxAnswer::No : BoxAnswer::Yes;
}

}  // namespace

BoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) {
  MessageBoxRequest box{text, caption, icon, buttons};
  if (threadSink != nullptr && *threadSink) return (*threadSink)(box);
  if (InstalledHandler()) return InstalledHandler()(box);
  return TerminalBox(box);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(InstalledHandler(), std::move(handler));
}

ThreadMessageSink::ThreadMessageSink(MessageBoxHandler handler)
    : handler_(std::move(handler)), previous_(threadSink) {
  threadSink = &handler_;
}

ThreadMessageSink::~ThreadMessageSink() { threadSink = previous_; }

std::string ChainQuestionText() {
  return "This data file is part of a chain of files that continue one measurement. "
         "Convert the whole chain? (No converts this file only.)";
}

std::string FileMissingText(const std::string& missingPath, const std::string& callerPath) {
  return "The file " + missingPath + " of the file chain of " + callerPath +
         " cannot be opened; the conversion goes on without it.";
}

}  // namespace platform
