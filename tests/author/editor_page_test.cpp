// The editor page as editor_page() assembles it: one page for both hosts, every part
// filled in, no script ended early by the texts put into it.

#include <gtest/gtest.h>

#include <string>

#include "author/editor_page.h"
#include "author/web_assets.h"

using namespace cl::author;

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(EditorPage, BothHostsGetTheWholePage) {
  WebAssets a;
  std::string served, standalone, err;
  if (!web_assets(a)) {
    EXPECT_FALSE(editor_page(false, standalone, err));
    EXPECT_NE(err.find("without the web player"), std::string::npos) << err;
    GTEST_SKIP() << "built without the web player";
  }
  ASSERT_TRUE(editor_page(true, served, err)) << err;
  ASSERT_TRUE(editor_page(false, standalone, err)) << err;
  EXPECT_NE(served.find("<body data-mode=\"served\">"), std::string::npos);
  EXPECT_NE(standalone.find("<body data-mode=\"standalone\">"), std::string::npos);
  for (const char* mark : {"@CSS@", "@SCRIPT@", "@CORE@", "@PAGE@", "@WORKLET@", "@MODE@"})
    EXPECT_EQ(count(standalone, mark), count(std::string(a.page), mark)) << mark;
  // The page template (which has scripts of its own) travels with its ends escaped: each
  // script element of the editor ends where it should, and no text put in starts a
  // comment-like run in which an end would not count.
  EXPECT_EQ(count(standalone, "</script>"), count(std::string(a.editor_html), "</script>"));
  EXPECT_EQ(standalone.find("<!--"), std::string::npos);
  EXPECT_NE(standalone.find("CopperlineEdit"), std::string::npos);
  EXPECT_NE(standalone.find("<\\/script>"), std::string::npos);  // the carried page template
}
