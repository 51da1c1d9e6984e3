#include "platform/message_box.h"

#include <cstdio>

#include "platform/terminal.h"

namespace platform {

// On Linux a box is one line on standard error; a question is asked on the
// terminal when one is attached.
BoxAnswer SystemMessageBox(const MessageBoxRequest& box) {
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

}  // namespace platform
