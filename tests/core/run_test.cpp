// The run object: a copy is a whole second run (a seek puts one back), and a
// fresh one reads as value-initialised in every part.
#include <gtest/gtest.h>

#include "fx/core/core.h"
#include "image/run.h"
#include "shell/shell.h"

namespace {

TEST(Run, ACopyHoldsItsOwnPartsAndAFreshRunHoldsDefaults) {
  cl::Run a;
  a.settings.star_count = 5;
  a.lib->texts[1] = "saved";
  a.shell->timeline.second = 7;
  a.shell->build.copper_built = true;

  cl::Run saved = a;  // as the player saves the run before its first build
  a.lib->texts[1] = "changed";
  a.shell->timeline.second = 9;
  a.settings.star_count = 6;
  EXPECT_EQ(saved.lib->texts[1], "saved");
  EXPECT_EQ(saved.shell->timeline.second, 7);

  a = saved;  // a seek
  EXPECT_EQ(a.settings.star_count, 5);
  EXPECT_EQ(a.lib->texts[1], "saved");
  EXPECT_EQ(a.shell->timeline.second, 7);
  EXPECT_TRUE(a.shell->build.copper_built);
  saved.lib->texts[1] = "again";
  EXPECT_EQ(a.lib->texts[1], "saved");

  a = cl::Run{};  // a new run
  EXPECT_EQ(a.settings.star_count, 0);
  EXPECT_EQ(a.lib->texts[1], "");
  EXPECT_EQ(a.shell->timeline.second, 0);
  EXPECT_FALSE(a.shell->build.copper_built);

  cl::Run empty;
  a = saved;  // into parts that were never made
  empty = a;
  EXPECT_EQ(empty.lib->texts[1], "again");
}

}  // namespace
