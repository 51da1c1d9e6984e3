// The message sink of a thread: a library reading files for its caller takes
// the readers' boxes of its own thread, while other threads and the legacy
// programs keep the process-wide handler.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "tests/support/test_support.h"

namespace {

using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;
using platform::ShowMessageBox;

platform::MessageBoxHandler Collect(std::vector<std::string>& texts, BoxAnswer answer) {
  return [&texts, answer](const platform::MessageBoxRequest& box) {
    texts.push_back(box.text);
    return answer;
  };
}

TEST(ThreadMessageSink, TakesTheBoxesOfItsThreadOnlyAndNests) {
  testsupport::BoxRecorder process(BoxAnswer::Yes);
  std::vector<std::string> outer, inner;
  {
    platform::ThreadMessageSink sink(Collect(outer, BoxAnswer::No));
    EXPECT_EQ(ShowMessageBox("a", "Caption", BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::No);
    std::thread other([] { ShowMessageBox("b", "Caption", BoxIcon::Warning); });
    other.join();
    {
      platform::ThreadMessageSink nested(Collect(inner, BoxAnswer::Ok));
      ShowMessageBox("c", "Caption", BoxIcon::Warning);
    }
    ShowMessageBox("d", "Caption", BoxIcon::Warning);
  }
  ShowMessageBox("e", "Caption", BoxIcon::Warning);
  EXPECT_EQ(outer, (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"c"}));
  EXPECT_EQ(process.Lines(), (std::vector<std::string>{"Caption: b", "Caption: e"}));
}

}  // namespace
