/*
 * Routes a message box to the first taker: the calling thread's sink, then the process-wide
 * handler, then the platform's own box. Sinks form a stack per thread, linked through the previous
 * pointer each one saves. The remaining functions build message texts, and the two about unclear
 * names share one list helper.
 */
#include "platform/message_box.h"

#include <utility>

namespace platform {

// The platform's own box (message_box_posix.cpp, message_box_win32.cpp).
BoxAnswer SystemMessageBox(const MessageBoxRequest& box);

namespace {

// Built on first use, so a handler can be installed even while other files' static objects are
// still being initialised.
MessageBoxHandler& InstalledHandler() {
  static MessageBoxHandler handler;
  return handler;
}

// The sink of this thread, when one is set.
thread_local const MessageBoxHandler* threadSink = nullptr;

}  // namespace

BoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) {
  MessageBoxRequest box{text, caption, icon, buttons};
  // A sink holding an empty handler is passed over, and the box goes on to the process-wide
  // handler.
  if (threadSink != nullptr && *threadSink) return (*threadSink)(box);
  if (InstalledHandler()) return InstalledHandler()(box);
  return SystemMessageBox(box);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(InstalledHandler(), std::move(handler));
}

ThreadMessageSink::ThreadMessageSink(MessageBoxHandler handler)
    : handler_(std::move(handler)), previous_(threadSink) {
  // The pointer leads into this object, so sinks must end on their own thread, in reverse order of
  // creation.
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

namespace {

// "a", "a and b", "a, b and c".
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2 adds " and "; a single name gets no separator,
    // and no names give an empty text.
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

std::string FileNameUnclearText(const std::string& missingPath, const std::string& callerPath,
                                const std::vector<std::string>& candidates) {
  const std::string names = NameList(candidates);
  return "The file " + missingPath + " of the file chain of " + callerPath + " does not exist, and the files " +
         names + " differ from its name only in letter case; which of them continues the chain is not clear, " +
         "so none is taken and the conversion goes on without it.";
}

std::string InputNameUnclearText(const std::string& path, const std::vector<std::string>& candidates) {
  return "The file " + path + " does not exist, and the files " + NameList(candidates) +
         " differ from its name only in letter case; which of them is meant is not clear.";
}

}  // namespace platform
