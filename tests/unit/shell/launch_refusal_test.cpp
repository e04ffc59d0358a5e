// The language of the refused launch link's line, chosen from the browser's Accept-Language header.

#include <gtest/gtest.h>

#include <string>

#include "shell/launch_refusal.h"

namespace kestrane::shell {
namespace {

TEST(UsedLaunchLinkText, FollowsTheBrowsersLanguagesByWeightWithEnglishLast) {
  const std::string english(used_launch_link_text(""));
  const std::string taiwan(used_launch_link_text("zh-TW"));
  const std::string mainland(used_launch_link_text("zh-CN"));
  const std::string german(used_launch_link_text("de"));
  EXPECT_TRUE(english.starts_with("This sign-in link has already been used.")) << english;
  EXPECT_NE(taiwan, mainland);
  struct Case {
    const char* header;
    const std::string& expected;
  };
  const Case cases[] = {
      {"zh-TW,zh;q=0.9,en-US;q=0.8,en;q=0.7", taiwan},
      {"ZH-tw", taiwan},
      {"zh-Hant-HK", taiwan},
      {"zh-HK", taiwan},
      {"zh", mainland},
      {"zh-Hans-SG", mainland},
      {"de-AT, en;q=0.5", german},
      {"en;q=0.5, de-CH;q=0.8", german},  // weights, not order, decide
      {"xx-YY, de;q=0.1", german},        // an unknown language is passed over
      {"de;q=0, en", english},            // q=0 means "not this one"
      {"de;q=2, en", english},            // an invalid weight counts as none
      {"*", english},
      {"klingon", english},
      {",,;;q=,", english},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(used_launch_link_text(c.header), c.expected);
  }
}

}  // namespace
}  // namespace kestrane::shell
