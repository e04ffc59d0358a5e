/*
 * Checks the texts of the question asked before closing and the flag that lets one dialog show at
 * a time. Each test makes its own CloseConfirmation, changes it through update and reads it back
 * through texts or begin_dialog. A refused update must leave the earlier texts standing, and the
 * flag set by begin_dialog lasts until end_dialog, whatever updates arrive between them.
 */
#include "app/close_confirmation.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrane::app {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CloseConfirmationTest, DefaultsBeforeThePageSendsItsTexts) {
  CloseConfirmation state;
  const auto texts = state.texts();
  EXPECT_EQ(texts.message, "Close QVX RF?");
  EXPECT_EQ(texts.close_label, "Close");
  EXPECT_EQ(texts.cancel_label, "Cancel");
  EXPECT_FALSE(state.dialog_open());
}

TEST(CloseConfirmationTest, TextChecksCountBytesAndTrimUnicodeWhiteSpace) {
  const std::string cjk171 = repeat("關", 171);  // 513 bytes, 171 characters
  const std::string cjk170 = repeat("關", 170);  // 510 bytes
  struct Case {
    const char* name;
    std::string message;
    std::string close_label;
    std::string cancel_label;
    bool valid;
  };
  // The limit of 512 is inclusive and counts UTF-8 bytes: 511 letters plus the two bytes of "é"
  // make 513 and fail. Blankness is judged after trimming, but the two labels are compared as
  // sent, so "OK" and "OK " count as different.
  const Case cases[] = {
      {"plain texts", "Close QVX RF?", "Close", "Cancel", true},
      {"message of exactly 512 bytes", std::string(512, 'm'), "Close", "Cancel", true},
      {"message of 513 bytes", std::string(513, 'm'), "Close", "Cancel", false},
      {"close label of 513 bytes", "Close?", std::string(513, 'c'), "Cancel", false},
      {"cancel label of 512 bytes", "Close?", "Close", std::string(512, 'x'), true},
      {"171 Chinese characters are 513 bytes", cjk171, "關閉", "取消", false},
      {"170 Chinese characters are 510 bytes", cjk170, "關閉", "取消", true},
      {"511 bytes plus one two-byte character", std::string(511, 'm') + "é", "Close", "Cancel", false},
      {"512 bytes with blanks counted as sent", "  " + std::string(510, 'm'), "Close", "Cancel", true},
      {"message of three blanks", "   ", "Close", "Cancel", false},
      {"empty message", "", "Close", "Cancel", false},
      {"ideographic and no-break spaces only", "\u3000\u00a0\t\n", "Close", "Cancel", false},
      {"blank close label", "Close?", " ", "Cancel", false},
      {"blank cancel label", "Close?", "Close", "\u2003", false},
      {"equal labels", "Close?", "OK", "OK", false},
      {"labels differing only in letter case", "Close?", "OK", "ok", true},
      {"labels differing only in blanks", "Close?", "OK", "OK ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The static check and update run on the same case, so a rule added to one but not to the
    // other shows up here.
    EXPECT_EQ(CloseConfirmation::texts_are_valid(c.message, c.close_label, c.cancel_label), c.valid);
    CloseConfirmation state;
    const auto result = state.update("main", c.message, c.close_label, c.cancel_label);
    EXPECT_EQ(result.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(state.texts().message, c.message);
    } else {
      EXPECT_EQ(result.error(), "Invalid close confirmation text");
      // The state is new for each case, so a refused update has to leave the default message in
      // place.
      EXPECT_EQ(state.texts().message, "Close QVX RF?");
    }
  }
}

TEST(CloseConfirmationTest, OnlyTheMainWindowMayChangeTheTexts) {
  // The window label is compared exactly: another letter case, a trailing blank or an empty label
  // is refused even with valid texts.
  for (const char* label : {"Main", "main ", "settings", ""}) {
    SCOPED_TRACE(label);
    CloseConfirmation state;
    const auto result = state.update(label, "關閉 QVX RF？", "關閉", "取消");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Only the main window can update the close confirmation");
    EXPECT_EQ(state.texts().close_label, "Close");
  }
  // The window rule comes first: invalid texts from another window get the window refusal.
  CloseConfirmation state;
  EXPECT_EQ(state.update("other", "", "x", "x").error(), "Only the main window can update the close confirmation");
}

TEST(CloseConfirmationTest, TextsAreStoredAsSentAndDialogShowsOneAtATime) {
  CloseConfirmation state;
  // Trimming only serves the validity check; the blanks around these texts must reach the dialog
  // unchanged.
  ASSERT_TRUE(state.update("main", "  確定要關閉嗎？ ", " 關閉", "取消 ").has_value());
  auto first = state.begin_dialog();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message, "  確定要關閉嗎？ ");
  EXPECT_EQ(first->close_label, " 關閉");
  EXPECT_EQ(first->cancel_label, "取消 ");
  EXPECT_TRUE(state.dialog_open());
  // A second close request while the dialog shows is dropped.
  EXPECT_FALSE(state.begin_dialog().has_value());
  // Updating the texts does not touch the dialog flag.
  ASSERT_TRUE(state.update("main", "Close?", "Close", "Cancel").has_value());
  EXPECT_TRUE(state.dialog_open());
  state.end_dialog();
  auto again = state.begin_dialog();
  ASSERT_TRUE(again.has_value());
  // The update made while the first dialog was open takes effect in the next one.
  EXPECT_EQ(again->message, "Close?");
}

}  // namespace
}  // namespace kestrane::app
