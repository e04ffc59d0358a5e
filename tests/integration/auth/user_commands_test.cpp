/*
 * Checks the commands that create, change, delete and list accounts, and the one that lets users
 * change their own password, against the fixture's SQLite database. Calls pass a session token,
 * and the tests look at the answer, the stored row, the sessions left and the resources released.
 * For refused requests a dump of the table before and after shows that nothing was written. A
 * change of level or overrides ends the account's sessions, whereas a password change spares the
 * session that made it. The final test maps errors to codes and texts without a database.
 */
#include "auth/user_commands.h"

#include <gtest/gtest.h>

#include "auth/auth_errors.h"
#include "auth_fixture.h"

namespace kestrane::auth {
namespace {

using testing::AuthFixture;
using testing::kLegacyPassDigest;
using testing::RecordingResources;

constexpr const char* kAdminToken = "11111111-1111-4111-8111-111111111111";

// The code the command answers for a body error.
std::string code_of(const AuthError& error) {
  return std::string(map_auth_error(error).code());
}

// Each helper takes a new context and passes the fixture's current time, so a test states only
// what it varies. Calls run under the administrator's session unless another token is named.
class UserCommands : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    add_user("u-admin", "admin", kLegacyPassDigest, "[A]");
    add_session(kAdminToken, "u-admin", PermissionLevel::A);
  }

  // Absent overrides and an empty set are different requests: absent ones keep what is stored as
  // long as the level stays the same, while an empty set clears it.
  std::expected<User, AuthError> save(const SaveUserInput& input,
                                      const std::optional<CapabilityOverrides>& overrides = std::nullopt,
                                      const std::string& token = kAdminToken) {
    auto context = sessions();
    return save_user(context, token, input, overrides, clock_.now());
  }
  std::expected<void, AuthError> remove(const std::string& id, const std::string& token = kAdminToken) {
    auto context = sessions();
    return delete_user(context, token, id, clock_.now());
  }
  std::expected<std::vector<User>, AuthError> list(const std::string& token = kAdminToken) {
    auto context = sessions();
    return list_users(context, token, clock_.now());
  }
  std::expected<void, AuthError> change_password(const std::string& token, const std::string& current,
                                                 const std::string& replacement) {
    auto context = sessions();
    return change_current_user_password(context, token, current, replacement, clock_.now());
  }
};

TEST_F(UserCommands, ANewAccountIsCreatedFromTrimmedInput) {
  // The fields are id, user name, display name, permission and password. The empty display name
  // falls back to the trimmed user name, and the no-break space is trimmed like the other blanks.
  auto saved = save(SaveUserInput{std::nullopt, "  新同事 \u00a0", "", " [B]\t", " pass word "});
  ASSERT_TRUE(saved.has_value()) << code_of(saved.error());
  EXPECT_EQ(saved->id.size(), 36u);
  // Index 14 of the 36 characters is the version digit of a UUID: 8 digits, a dash, 4 digits and a
  // dash come before it.
  EXPECT_EQ(saved->id[14], '4');
  EXPECT_EQ(saved->username, "新同事");
  EXPECT_EQ(saved->display_name, "新同事");
  EXPECT_EQ(saved->permission, "[B]");
  EXPECT_TRUE(saved->capability_overrides.empty());
  EXPECT_EQ(saved->created_at_utc, saved->updated_at_utc);
  // A UTC time with milliseconds, such as 2026-01-01T00:00:00.000Z, has 24 characters.
  EXPECT_EQ(saved->created_at_utc.size(), 24u);
  auto hash = column(saved->id, "password_hash");
  ASSERT_TRUE(hash.has_value());
  // Only the ends of the password are trimmed; the blank inside it counts.
  EXPECT_TRUE(verify_password(*hash, "pass word"));
  EXPECT_FALSE(verify_password(*hash, " pass word "));

  // Comparing the whole text fixes the order of the fields and shows that the password hash is not
  // among them.
  const std::string json = user_to_json(*saved).dump();
  EXPECT_EQ(json, R"({"id":")" + saved->id + R"(","username":"新同事","display_name":"新同事","permission":"[B]",)" +
                      R"("capability_overrides":{},"created_at_utc":")" + saved->created_at_utc +
                      R"(","updated_at_utc":")" + saved->updated_at_utc + R"("})");

  // A blank id also means a new account; an id given with blanks is kept exactly as given.
  auto blank_id = save(SaveUserInput{" \t", "second", "Second", "[C]", "x"});
  ASSERT_TRUE(blank_id.has_value());
  EXPECT_EQ(blank_id->id.size(), 36u);
  auto spaced_id = save(SaveUserInput{" spaced ", "third", "Third", "[C]", "x"});
  ASSERT_TRUE(spaced_id.has_value());
  EXPECT_EQ(spaced_id->id, " spaced ");
}

TEST_F(UserCommands, BadInputGetsItsErrorAndChangesNoRow) {
  // Compared again after each refusal, so that a partial write would show.
  const std::string before = table_dump();
  struct Case {
    const char* name;
    SaveUserInput input;
    std::optional<CapabilityOverrides> overrides;
    const char* code;
  };
  // Some inputs are wrong in more than one field, which fixes the order of the checks: a blank
  // name is reported before a blank permission, and malformed bytes in a name do not hide a blank
  // permission. An id without a row, such as u-new, still means a new account and so needs a
  // password. The demotion fails because u-admin is the one administrator in the table.
  const Case cases[] = {
      {"blank user name is checked first", {std::nullopt, " \u3000 ", "x", "", ""}, std::nullopt, "username_required"},
      {"empty user name", {std::nullopt, "", "x", "[A]", "pw"}, std::nullopt, "username_required"},
      {"blank permission", {std::nullopt, "new", "x", "  ", "pw"}, std::nullopt, "permission_required"},
      {"lower-case permission", {std::nullopt, "new", "x", "[a]", "pw"}, std::nullopt, "permission_invalid"},
      {"permission without brackets", {std::nullopt, "new", "x", "A", "pw"}, std::nullopt, "permission_invalid"},
      {"fourth level", {std::nullopt, "new", "x", "[D]", "pw"}, std::nullopt, "permission_invalid"},
      {"non-UTF-8 permission", {std::nullopt, "new", "x", "[\xff]", "pw"}, std::nullopt, "permission_invalid"},
      {"non-UTF-8 name, blank permission", {std::nullopt, "n\xff", "x", "", "pw"}, std::nullopt, "permission_required"},
      {"new account without password",
       {std::nullopt, "new", "x", "[C]", std::nullopt},
       std::nullopt,
       "new_user_password_required"},
      {"new account with blank password",
       {"u-new", "new", "x", "[C]", " \n "},
       std::nullopt,
       "new_user_password_required"},
      {"name of another account", {"u-new", "admin", "x", "[C]", "pw"}, std::nullopt, "username_already_exists"},
      {"last administrator demoted",
       {"u-admin", "admin", "", "[B]", std::nullopt},
       std::nullopt,
       "last_admin_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save(c.input, c.overrides);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(code_of(saved.error()), c.code);
    EXPECT_EQ(table_dump(), before);
    // A refused save leaves the caller signed in, even when it was aimed at the caller's own
    // account.
    EXPECT_TRUE(has_session(kAdminToken));
  }
}

// Names are bounded in characters, not bytes: 256 three-byte characters pass, a 257th is refused like a missing name
// and writes nothing. Passwords have no bound of their own.
TEST_F(UserCommands, NamesAreBoundedAtTwoHundredFiftySixCharacters) {
  auto repeat = [](std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  // In UTF-8 this is 256 times 3, or 768 bytes, so a bound counted in bytes would refuse it.
  const std::string longest = repeat("名", kMaxNameCharacters);
  const std::string password(5000, 'p');
  // The outer blanks make 258 characters, which passes because the name is trimmed before it is
  // measured.
  auto saved = save(SaveUserInput{std::nullopt, " " + longest + " ", longest, "[C]", password});
  ASSERT_TRUE(saved.has_value()) << auth_error_text(saved.error());
  EXPECT_EQ(saved->username, longest);
  EXPECT_EQ(saved->display_name, longest);
  EXPECT_TRUE(verify_password(*column(saved->id, "password_hash"), password));

  // Taken after the successful save, so the row just created is part of the state that must not
  // change.
  const std::string before = table_dump();
  struct Case {
    const char* name;
    SaveUserInput input;
    AuthErrorKind kind;
  };
  // The first two exceed the bound by one character. The third renames the account just created to
  // a name of about five million characters, so an existing row gives no exemption.
  const Case cases[] = {
      {"user name", {std::nullopt, longest + "x", "", "[C]", "pw"}, AuthErrorKind::UsernameTooLong},
      {"display name", {std::nullopt, "short", longest + "名", "[C]", "pw"}, AuthErrorKind::DisplayNameTooLong},
      {"existing account renamed",
       {saved->id, repeat("n", 5 * 1024 * 1024), "", "[C]", std::nullopt},
       AuthErrorKind::UsernameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = save(c.input);
    ASSERT_FALSE(refused.has_value());
    // User name and display name have separate kinds but share one code in the answer. The same
    // input would fail again, so the answer is not retryable.
    EXPECT_EQ(refused.error().kind(), c.kind);
    base::CommandError mapped = map_auth_error(refused.error());
    EXPECT_EQ(mapped.code(), "username_required");
    EXPECT_FALSE(mapped.retryable());
  }
  EXPECT_EQ(table_dump(), before);
}

TEST_F(UserCommands, ANameTakenByADeletedAccountStaysTaken) {
  // A soft-deleted row stays in the table and so keeps its name under the UNIQUE constraint.
  add_user("u-old", "veteran", kLegacyPassDigest, "[C]", "{}", /*deleted=*/true);
  add_user("u-b", "bee", kLegacyPassDigest, "[B]");
  const std::string before = table_dump();
  auto saved = save(SaveUserInput{"u-b", "veteran", "", "[B]", std::nullopt});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), AuthErrorKind::UsernameTaken);
  const std::string text = auth_error_text(saved.error());
  // The failure keeps the database's own text, while the mapped answer carries a fixed message
  // instead.
  EXPECT_NE(text.find("UNIQUE constraint failed: users.username"), std::string::npos) << text;
  base::CommandError mapped = map_auth_error(saved.error());
  EXPECT_EQ(mapped.code(), "username_already_exists");
  EXPECT_EQ(mapped.message(), "使用者名稱已存在。");
  EXPECT_EQ(table_dump(), before);
}

TEST_F(UserCommands, AccessChangesEndTheAccountsSessions) {
  add_user("u-b", "bee", kLegacyPassDigest, "[B]", R"({"manage_files":false})");
  add_user("u-c", "sea", kLegacyPassDigest, "[C]");
  // Restores the sessions but not the rows, so each step starts from what the step before it
  // stored.
  auto reset = [&] {
    add_session("bee-1", "u-b", PermissionLevel::B);
    add_session("sea-1", "u-c", PermissionLevel::C);
    resources_.take();
  };
  struct Step {
    const char* name;
    SaveUserInput input;
    std::optional<CapabilityOverrides> overrides;
    const char* stored_permission;
    const char* stored_overrides;
    bool ends_sessions;
  };
  // Follow u-b's row: it stays at [B] with manage_files withheld for two steps, then a new level
  // without overrides resets them to {}. Saving [A] once more keeps the sessions although bee-1
  // was added at level B, because the new values are compared with the row and not with the
  // session. Giving overrides and clearing them both end sessions; a new display name does not.
  const Step steps[] = {
      {"same level, no overrides given: kept",
       {"u-b", "bee", "", "[B]", std::nullopt},
       std::nullopt,
       "[B]",
       R"({"manage_files":false})",
       false},
      {"same overrides given again",
       {"u-b", "bee", "Bee", "[B]", std::nullopt},
       CapabilityOverrides{{Capability::ManageFiles, false}},
       "[B]",
       R"({"manage_files":false})",
       false},
      {"level raised without overrides: dropped",
       {"u-b", "bee", "", "[A]", std::nullopt},
       std::nullopt,
       "[A]",
       "{}",
       true},
      {"saved again at that level", {"u-b", "bee", "", "[A]", std::nullopt}, std::nullopt, "[A]", "{}", false},
      {"overrides given",
       {"u-b", "bee", "", "[A]", std::nullopt},
       CapabilityOverrides{{Capability::ResetCapabilityInspection, true}, {Capability::RunWork, false}},
       "[A]",
       R"({"run_work":false,"reset_capability_inspection":true})",
       true},
      {"overrides cleared with {}", {"u-b", "bee", "", "[A]", std::nullopt}, CapabilityOverrides{}, "[A]", "{}", true},
      {"only the display name changes",
       {"u-b", "bee", "Busy Bee", "[A]", std::nullopt},
       std::nullopt,
       "[A]",
       "{}",
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    reset();
    auto saved = save(step.input, step.overrides);
    ASSERT_TRUE(saved.has_value()) << code_of(saved.error());
    EXPECT_EQ(column("u-b", "permission"), step.stored_permission);
    // The stored text has an order of its own: run_work comes first although the step names it
    // second.
    EXPECT_EQ(column("u-b", "capability_overrides"), step.stored_overrides);
    EXPECT_EQ(has_session("bee-1"), !step.ends_sessions);
    EXPECT_TRUE(has_session("sea-1"));
    EXPECT_TRUE(has_session(kAdminToken));
    // Exactly the ended session's steps are recorded; a kept session must leave the record empty.
    EXPECT_EQ(resources_.take(),
              step.ends_sessions ? RecordingResources::steps_for("bee-1") : std::vector<std::string>{});
  }
}

TEST_F(UserCommands, APasswordResetEndsTheAccountsOtherSessions) {
  add_user("u-b", "bee", kLegacyPassDigest, "[B]");
  add_session("bee-1", "u-b", PermissionLevel::B);
  add_session("bee-2", "u-b", PermissionLevel::B);
  // A second session of the administrator, needed to tell the calling session from others of the
  // same account.
  add_session("admin-2", "u-admin", PermissionLevel::A);

  // Without a password the hash and the sessions stay.
  auto saved = save(SaveUserInput{"u-b", "bee", "", "[B]", "   "});
  ASSERT_TRUE(saved.has_value());
  // A password of blanks counts as none given, so this save is no reset.
  EXPECT_EQ(column("u-b", "password_hash"), kLegacyPassDigest);
  EXPECT_TRUE(has_session("bee-1"));

  // A reset locks out whoever signed in with the old password.
  saved = save(SaveUserInput{"u-b", "bee", "", "[B]", " fresh "});
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(verify_password(*column("u-b", "password_hash"), "fresh"));
  EXPECT_FALSE(has_session("bee-1"));
  EXPECT_FALSE(has_session("bee-2"));
  auto released = resources_.take();
  // Two sessions ended, with four release steps each. Only the total is compared, so the order
  // between the two stays free.
  EXPECT_EQ(released.size(), 8u);

  // An administrator resetting their own password keeps the session that made the request.
  saved = save(SaveUserInput{"u-admin", "admin", "", "[A]", "new admin pass"});
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(has_session(kAdminToken));
  EXPECT_FALSE(has_session("admin-2"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("admin-2"));
}

TEST_F(UserCommands, TheLastAdministratorKeepsTheirRights) {
  struct Attempt {
    const char* name;
    SaveUserInput input;
    std::optional<CapabilityOverrides> overrides;
  };
  // An administrator needs both view_users and edit_users. Losing the level or just one of the two
  // rights would leave nobody with both, so each attempt is refused on its own.
  const Attempt attempts[] = {
      {"demoted to [B]", {"u-admin", "admin", "", "[B]", std::nullopt}, std::nullopt},
      {"edit_users withheld",
       {"u-admin", "admin", "", "[A]", std::nullopt},
       CapabilityOverrides{{Capability::EditUsers, false}}},
      {"view_users withheld",
       {"u-admin", "admin", "", "[A]", std::nullopt},
       CapabilityOverrides{{Capability::ViewUsers, false}}},
  };
  const std::string before = table_dump();
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    auto saved = save(attempt.input, attempt.overrides);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(code_of(saved.error()), "last_admin_required");
    EXPECT_EQ(table_dump(), before);
  }
  // Deleting the account is held to the same rule as demoting it.
  auto deleted = remove("u-admin");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(code_of(deleted.error()), "last_admin_required");
  EXPECT_EQ(table_dump(), before);

  // A deleted administrator does not count; a [C] account granted both user rights does.
  add_user("u-gone", "gone-admin", kLegacyPassDigest, "[A]", "{}", /*deleted=*/true);
  EXPECT_EQ(code_of(remove("u-admin").error()), "last_admin_required");
  add_user("u-c", "sea", kLegacyPassDigest, "[C]", R"({"view_users":true,"edit_users":true})");
  // With u-c as a second administrator the same three attempts pass.
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    // A successful attempt ends the caller's own session and changes their row, so both are put
    // back before the next one.
    add_session(kAdminToken, "u-admin", PermissionLevel::A);
    ASSERT_TRUE(exec("UPDATE users SET permission = '[A]', capability_overrides = '{}' WHERE id = 'u-admin'"));
    auto saved = save(attempt.input, attempt.overrides, kAdminToken);
    ASSERT_TRUE(saved.has_value()) << code_of(saved.error());
    EXPECT_FALSE(has_session(kAdminToken)) << "the caller changed their own access";
  }
}

TEST_F(UserCommands, WithoutAnyAdministratorDemotionsAndDeletionsPass) {
  // bee makes the requests because u-admin's session, opened at level A, would expire once the row
  // says [B].
  add_user("u-b", "bee", kLegacyPassDigest, "[B]", R"({"edit_users":true})");
  add_session("bee-1", "u-b", PermissionLevel::B);
  ASSERT_TRUE(exec("UPDATE users SET permission = '[B]' WHERE id = 'u-admin'"));
  // bee edits users through an override but cannot view them: not an administrator, and nobody else is one.
  auto saved = save(SaveUserInput{"u-admin", "admin", "", "[C]", std::nullopt}, std::nullopt, "bee-1");
  ASSERT_TRUE(saved.has_value()) << code_of(saved.error());
  // The rule guards against losing the last administrator. Where there is none to lose, even a
  // deletion goes through.
  EXPECT_TRUE(remove("u-admin", "bee-1"));
}

TEST_F(UserCommands, AStoredTextThatIsNoLevelStopsTheAdministratorRule) {
  // Neither the caller nor the account being saved has the odd level. The save still fails,
  // because the search for remaining administrators has to read the levels of other accounts too.
  add_user("u-odd", "odd", kLegacyPassDigest, "[x]");
  add_user("u-b", "bee", kLegacyPassDigest, "[B]");
  auto saved = save(SaveUserInput{"u-b", "bee", "", "[C]", std::nullopt});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(code_of(saved.error()), "permission_invalid");
}

TEST_F(UserCommands, DeleteIsSoftAndEndsTheAccountsSessions) {
  add_user("u-b", "bee", kLegacyPassDigest, "[B]");
  add_user("u-gone", "gone", kLegacyPassDigest, "[C]", "{}", /*deleted=*/true);
  add_session("bee-1", "u-b", PermissionLevel::B);

  // A blank id is an error in the request, while an id that matches no row is accepted and changes
  // nothing.
  EXPECT_EQ(code_of(remove(" \t ").error()), "user_required");
  const std::string before = table_dump();
  EXPECT_TRUE(remove("no-such-id"));
  EXPECT_EQ(table_dump(), before);

  // The id is trimmed here, so the padded text still finds u-b.
  ASSERT_TRUE(remove(" u-b "));
  EXPECT_TRUE(column("u-b", "deleted_at_utc").has_value());
  // One deletion writes the same instant to both columns.
  EXPECT_EQ(column("u-b", "deleted_at_utc"), column("u-b", "updated_at_utc"));
  EXPECT_FALSE(has_session("bee-1"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("bee-1"));

  ASSERT_TRUE(remove("u-gone"));
  // Deleting an account that is already deleted succeeds again and replaces its deletion time.
  EXPECT_NE(column("u-gone", "deleted_at_utc"), "2021-01-01T00:00:00.000Z");

  auto users = list();
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ(users->front().id, "u-admin");

  // Saving a deleted account's id without a password brings it back with its old hash.
  auto revived = save(SaveUserInput{"u-b", "bee", "", "[B]", std::nullopt});
  ASSERT_TRUE(revived.has_value()) << code_of(revived.error());
  // An empty deletion time makes the account active again. The row itself is reused, which is why
  // the hash and the creation time are the old ones.
  EXPECT_FALSE(column("u-b", "deleted_at_utc").has_value());
  EXPECT_EQ(column("u-b", "password_hash"), kLegacyPassDigest);
  EXPECT_EQ(column("u-b", "created_at_utc"), "2020-01-01T00:00:00.000Z");
}

TEST_F(UserCommands, ListIsInByteOrderAndNeedsViewUsers) {
  add_user("u-z", "Zed", std::nullopt, "[B]", R"({"edit_live_targets":false})");
  add_user("u-a", "adam", std::nullopt, "[C]");
  add_user("u-x", "Xavier", std::nullopt, "[C]", "{}", /*deleted=*/true);
  auto users = list();
  ASSERT_TRUE(users.has_value());
  std::vector<std::string> names;
  for (const User& user : *users) names.push_back(user.username);
  // Upper-case letters have lower byte values than lower-case ones, so Zed precedes adam; adam
  // precedes admin because the third letter a comes before m. The deleted Xavier is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "adam", "admin"}));
  EXPECT_EQ(users->front().capability_overrides, (CapabilityOverrides{{Capability::EditLiveTargets, false}}));

  // Level [C] brings neither user right, so listing, saving and deleting are each forbidden. An
  // unknown token gets a different answer, since there is no session whose rights could be judged.
  add_session("adam-1", "u-a", PermissionLevel::C);
  EXPECT_EQ(code_of(list("adam-1").error()), "forbidden");
  EXPECT_EQ(code_of(save(SaveUserInput{std::nullopt, "x", "", "[C]", "pw"}, std::nullopt, "adam-1").error()),
            "forbidden");
  EXPECT_EQ(code_of(remove("u-z", "adam-1").error()), "forbidden");
  EXPECT_EQ(code_of(list("nope").error()), "session_required");

  // One unreadable row fails the whole list.
  ASSERT_TRUE(exec(R"(UPDATE users SET capability_overrides = '{"run_work":"yes"}' WHERE id = 'u-a')"));
  // The row holds a string where true or false is expected. The call fails instead of returning a
  // list that lacks this account.
  auto broken = list();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(code_of(broken.error()), "user_management_unavailable");
}

TEST_F(UserCommands, OwnPasswordChange) {
  add_user("u-b", "bee", kLegacyPassDigest, "[C]");
  add_session("bee-1", "u-b", PermissionLevel::C);
  add_session("bee-2", "u-b", PermissionLevel::C);
  // Password changes have a mapping of their own, so code_of, which uses the general one, does not
  // fit here.
  auto code = [](const AuthError& error) { return std::string(map_password_change_error(error).code()); };

  const std::string before = table_dump();
  struct Refusal {
    const char* current;
    const char* replacement;
    const char* code;
  };
  // The first pair is blank twice and is refused for the current password, which is therefore
  // checked first. The stored hash belongs to legacy-pass, so an added character or a different
  // case does not match, and bytes that are not UTF-8 count as a wrong password rather than as a
  // separate failure.
  const Refusal refusals[] = {
      {"  ", "", "current_password_required"},
      {"legacy-pass", " \t", "new_password_required"},
      {"legacy-pass!", "next", "current_password_incorrect"},
      {"Legacy-pass", "next", "current_password_incorrect"},
      {"\xff", "next", "current_password_incorrect"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.current);
    auto changed = change_password("bee-1", refusal.current, refusal.replacement);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(code(changed.error()), refusal.code);
  }
  EXPECT_EQ(table_dump(), before);
  EXPECT_EQ(code(change_password("unknown", "a", "b").error()), "session_required");

  // The token and both passwords are trimmed; the blank inside the new password stays.
  ASSERT_TRUE(change_password(" bee-1 ", " legacy-pass ", "  next pass "));
  auto stored = column("u-b", "password_hash");
  // The legacy hash was good enough to check the old password, but the new one is stored in the
  // current format.
  EXPECT_TRUE(is_current_password_hash(*stored));
  EXPECT_TRUE(verify_password(*stored, "next pass"));
  EXPECT_NE(column("u-b", "updated_at_utc"), "2020-01-01T00:00:00.000Z");
  // The calling session goes on; the account's other session ends.
  auto context = sessions();
  EXPECT_TRUE(validate_session(context, "bee-1", clock_.now()));
  EXPECT_FALSE(has_session("bee-2"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("bee-2"));

  // The same password again is stored under a fresh salt.
  ASSERT_TRUE(change_password("bee-1", "next pass", "next pass"));
  // Equal hashes would mean that the salt was reused or the write was skipped.
  EXPECT_NE(column("u-b", "password_hash"), stored);

  // An account without a hash has no current password.
  ASSERT_TRUE(exec("UPDATE users SET password_hash = NULL WHERE id = 'u-b'"));
  // The missing hash gets the same answer as a wrong password.
  EXPECT_EQ(code(change_password("bee-1", "next pass", "x").error()), "current_password_incorrect");

  // A deleted account's session fails its check before any password is looked at.
  ASSERT_TRUE(exec("UPDATE users SET deleted_at_utc = '2026-01-01T00:00:00.000Z' WHERE id = 'u-b'"));
  // Blank passwords would be refused as well, so the expired answer proves that the session check
  // comes first.
  EXPECT_EQ(code(change_password("bee-1", "", "").error()), "session_expired");
}

TEST_F(UserCommands, DatabaseFailuresAreReportedAsUnavailable) {
  poison(*database_);
  auto listed = list();
  ASSERT_FALSE(listed.has_value());
  // The session check meets the poisoned lock first.
  EXPECT_EQ(code_of(listed.error()), "authentication_unavailable");
  // The detail keeps the name of the lock. A poisoned lock that reaches the mapping as a plain
  // AuthError becomes user_management_unavailable instead, as the table below shows.
  EXPECT_EQ(map_auth_error(listed.error()).detail(), "SQLite connection lock was poisoned");
}

// Each failure of the user commands with the answer and the text it gets; a failure known only by its text (a body
// that failed abnormally) is the fallback even when it reads like one of the family's texts.
TEST(UserErrorMapping, KindsTextsAndNearMisses) {
  // An AuthError can be built from a kind, a database error, a session error or bare text, and the
  // mapping depends on which of these it was.
  struct Case {
    AuthError error;
    const char* code;
    std::string text;  // the failure's text, carried by the unavailable kinds
  };
  // The bare strings get the fallback even where one equals a known text to the last character,
  // since the kind decides and not the wording. A UNIQUE failure on users.username means that the
  // name is taken, also when more words surround the database text; the one on users.id does not.
  const Case cases[] = {
      {AuthError(AuthErrorKind::UsernameRequired), "username_required", "使用者名稱不可空白"},
      {std::string("使用者名稱不可空白 "), "user_management_unavailable", "使用者名稱不可空白 "},
      {std::string("使用者名稱不可空白。"), "user_management_unavailable", "使用者名稱不可空白。"},
      {std::string("使用者名稱不可空白"), "user_management_unavailable", "使用者名稱不可空白"},
      {AuthError(AuthErrorKind::PermissionRequired), "permission_required", "權限不可空白"},
      {AuthError(AuthErrorKind::PermissionInvalid), "permission_invalid", "權限必須為 [A]、[B] 或 [C]"},
      {AuthError(AuthErrorKind::NewUserPasswordRequired), "new_user_password_required", "新使用者必須設定密碼。"},
      {AuthError(AuthErrorKind::UserRequired), "user_required", "請指定使用者。"},
      {AuthError(AuthErrorKind::LastAdminRequired), "last_admin_required",
       "必須至少保留一位管理員，請先建立其他管理員帳號。"},
      {db::Error{2067, "UNIQUE constraint failed: users.username"}, "username_already_exists",
       "UNIQUE constraint failed: users.username"},
      {db::Error{2067, "database error: UNIQUE constraint failed: users.username (2067)"}, "username_already_exists",
       "database error: UNIQUE constraint failed: users.username (2067)"},
      {db::Error{1555, "UNIQUE constraint failed: users.id"}, "user_management_unavailable",
       "UNIQUE constraint failed: users.id"},
      {AuthError(AuthErrorKind::LockPoisoned, "SQLite connection"), "user_management_unavailable",
       "SQLite connection lock was poisoned"},
      {std::string("Background worker join failed: panicked"), "user_management_unavailable",
       "Background worker join failed: panicked"},
      {std::string(), "user_management_unavailable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(auth_error_text(c.error), c.text);
    base::CommandError mapped = map_auth_error(c.error);
    EXPECT_EQ(mapped.code(), c.code);
    // The other codes already say what went wrong, so the detail is compared for the fallback
    // alone.
    if (std::string_view(c.code) == "user_management_unavailable") {
      EXPECT_EQ(mapped.detail(), c.text);
    }
  }
  // Session errors pass through with their own codes instead of becoming user management failures.
  EXPECT_EQ(map_auth_error(SessionError::forbidden()).code(), "forbidden");
  EXPECT_EQ(map_auth_error(SessionError::expired()).code(), "session_expired");

  // The same UNIQUE failure that means a taken name above is only the fallback in this mapping. A
  // failed hash ends there too, although it has a kind of its own.
  const Case password_cases[] = {
      {AuthError(AuthErrorKind::CurrentPasswordRequired), "current_password_required", "請輸入目前密碼。"},
      {AuthError(AuthErrorKind::NewPasswordRequired), "new_password_required", "新密碼不可空白。"},
      {AuthError(AuthErrorKind::CurrentPasswordIncorrect), "current_password_incorrect", "目前密碼錯誤。"},
      {AuthError(AuthErrorKind::PasswordChangedConcurrently), "password_changed_concurrently",
       "密碼已由其他操作更新，請重新登入後再試。"},
      {std::string("目前密碼錯誤。 "), "password_change_unavailable", "目前密碼錯誤。 "},
      {AuthError(AuthErrorKind::PasswordHashFailed), "password_change_unavailable", "密碼安全雜湊失敗。"},
      {db::Error{2067, "UNIQUE constraint failed: users.username"}, "password_change_unavailable",
       "UNIQUE constraint failed: users.username"},
  };
  for (const Case& c : password_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(auth_error_text(c.error), c.text);
    EXPECT_EQ(map_password_change_error(c.error).code(), c.code);
  }
  // A failed session lock keeps its authentication code here rather than turning into the password
  // fallback.
  EXPECT_EQ(map_password_change_error(SessionError::lock_failed()).code(), "authentication_unavailable");
}

}  // namespace
}  // namespace kestrane::auth
