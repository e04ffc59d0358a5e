/*
 * Checks which capabilities each permission level grants, how overrides change that, and how
 * levels, capability names and overrides travel as text. The tests follow an override set from
 * outside inward: capability names are parsed, then JSON text or an already parsed JSON value
 * becomes a `CapabilityOverrides` map, and that map is serialized back or loaded from a `users`
 * row. `kAllCapabilities` ties them together, since its order is the index order expected of the
 * grant table, the refusal message and the serialized keys. The tests share no state, so they can
 * run in any order.
 */
#include "auth/capability.h"

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"

namespace kestrane::auth {
namespace {

TEST(Capability, LevelDefaultsFollowTheGrantTable) {
  // Columns "[A]" "[B]" "[C]", one row per capability in index order.
  struct Row {
    const char* name;
    // One letter per level, read by position: "yyn" grants to `[A]` and `[B]` and denies `[C]`.
    const char* grants;
  };
  const Row table[] = {
      {"run_work", "yyy"},
      {"view_work_settings", "yyy"},
      {"view_system_settings", "yyy"},
      {"view_records", "yyy"},
      {"export_records", "yyy"},
      {"view_users", "yyn"},
      {"edit_users", "ynn"},
      {"manage_files", "yyn"},
      {"manage_communication_layout", "yyn"},
      {"manage_server_settings", "ynn"},
      {"edit_live_targets", "yyn"},
      {"run_capability_inspection", "yyy"},
      {"configure_capability_inspection", "yyn"},
      {"reset_capability_inspection", "yyn"},
  };
  // Must stop the test on failure, because the loop below indexes `table` up to `kCapabilityCount`
  // and would run past a shorter table.
  ASSERT_EQ(std::size(table), kCapabilityCount);
  // The order has to match the letters of `grants`, since `l` indexes both.
  const PermissionLevel levels[] = {PermissionLevel::A, PermissionLevel::B, PermissionLevel::C};
  for (std::size_t i = 0; i < kCapabilityCount; ++i) {
    SCOPED_TRACE(table[i].name);
    const Capability capability = kAllCapabilities[i];
    // An enumerator's numeric value is its position in `kAllCapabilities`, so inserting or moving
    // one means moving its table row too.
    EXPECT_EQ(static_cast<std::size_t>(capability), i);
    EXPECT_EQ(capability_name(capability), table[i].name);
    ASSERT_EQ(parse_capability_name(table[i].name), capability);
    for (int l = 0; l < 3; ++l) {
      // With no overrides the level alone decides: for "view_users" at `l` = 2 the letter is 'n',
      // so `[C]` is refused.
      EXPECT_EQ(has_capability(levels[l], {}, capability), table[i].grants[l] == 'y') << "level " << l;
      // An override wins over every level's default, in both directions.
      EXPECT_TRUE(has_capability(levels[l], {{capability, true}}, capability));
      EXPECT_FALSE(has_capability(levels[l], {{capability, false}}, capability));
    }
  }
  // An override of one capability leaves the others to the level.
  EXPECT_FALSE(has_capability(PermissionLevel::C, {{Capability::EditUsers, true}}, Capability::ViewUsers));
  EXPECT_TRUE(has_capability(PermissionLevel::C, {{Capability::EditUsers, true}}, Capability::EditUsers));
}

TEST(Capability, PermissionTextsAreExact) {
  EXPECT_EQ(parse_permission("[A]"), PermissionLevel::A);
  EXPECT_EQ(parse_permission("[B]"), PermissionLevel::B);
  EXPECT_EQ(parse_permission("[C]"), PermissionLevel::C);
  for (PermissionLevel level : {PermissionLevel::A, PermissionLevel::B, PermissionLevel::C}) {
    EXPECT_EQ(parse_permission(permission_text(level)), level);
  }
  // Near misses in letter case, surrounding white space, missing brackets and full-width brackets;
  // nothing is trimmed or normalized before matching.
  for (std::string_view text : {"[a]", " [A]", "[A] ", "", "A", "[D]", "[A]\n", "［A］", "[AB]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_permission(text), std::nullopt);
  }
}

TEST(Capability, UnknownNamesAreRefusedWithTheAcceptedList) {
  for (std::string_view text : {"Run_Work", "run_work ", "", "runWork", "edit-users"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_capability_name(text);
    ASSERT_FALSE(parsed.has_value());
    const std::string& message = parsed.error();
    // The refused text is quoted back in backticks, so even the empty name leaves a visible pair
    // of them.
    EXPECT_NE(message.find(std::string("`") + std::string(text) + "`"), std::string::npos) << message;
    // Every accepted name appears, in index order.
    std::size_t at = 0;
    for (Capability capability : kAllCapabilities) {
      // Searching from the previous match makes the order count: a name listed too early is not
      // found. The backticks keep a name from matching inside a longer one.
      std::size_t found = message.find(std::string("`") + std::string(capability_name(capability)) + "`", at);
      ASSERT_NE(found, std::string::npos) << capability_name(capability);
      at = found;
    }
  }
}

TEST(Capability, OverridesTextParsesStrictly) {
  struct Case {
    std::string text;
    bool ok;
    // Compared only when `ok` is true; refused cases leave it empty.
    CapabilityOverrides expected;
  };
  // A repeated key is accepted and its last value wins, so "view_users" given as true and then
  // false ends as false. Values must be real booleans, and only JSON white space may surround the
  // single object.
  const Case cases[] = {
      {"{}", true, {}},
      {" \t\r\n{}\n ", true, {}},
      {R"({"edit_users":true})", true, {{Capability::EditUsers, true}}},
      {R"({"view_users":true,"view_users":false})", true, {{Capability::ViewUsers, false}}},
      {R"({ "reset_capability_inspection" : false , "run_work" : true })",
       true,
       {{Capability::RunWork, true}, {Capability::ResetCapabilityInspection, false}}},
      {R"({"Run_Work":true})", false, {}},
      {R"({"run_work":1})", false, {}},
      {R"({"run_work":null})", false, {}},
      {R"({"run_work":"true"})", false, {}},
      {R"({"nope":true})", false, {}},
      {"[]", false, {}},
      {"", false, {}},
      {"null", false, {}},
      {"true", false, {}},
      {"{} extra", false, {}},
      {"{}{}", false, {}},
      {"{", false, {}},
      {"\xc2\xa0{}", false, {}},      // a no-break space is not JSON white space
      {"\xef\xbb\xbf{}", false, {}},  // nor is a byte-order mark
      {"{\"run_work\xff\":true}", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_capability_overrides_text(c.text);
    // `error()` may be read only when parsing failed, hence the empty string for a parsed value.
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? std::string() : parsed.error());
    if (c.ok) {
      EXPECT_EQ(*parsed, c.expected);
    }
  }
}

TEST(Capability, OverridesArgumentRefusesUnknownKeysAndNonBooleans) {
  auto parsed = capability_overrides_from_json(nlohmann::json::parse(R"({"edit_users":false,"run_work":true})"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (CapabilityOverrides{{Capability::RunWork, true}, {Capability::EditUsers, false}}));
  // One bad entry refuses the whole object: the valid "edit_users" does not survive next to the
  // unknown "fly".
  for (const char* text : {R"({"edit_users":false,"fly":true})", R"({"edit_users":0})", R"({"edit_users":"false"})",
                           R"([{"edit_users":false}])", "null", R"({"EDIT_USERS":true})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(capability_overrides_from_json(nlohmann::json::parse(text)).has_value());
  }
}

TEST(Capability, OverridesSerializeCompactlyInIndexOrder) {
  CapabilityOverrides overrides;
  // Filled out of index order on purpose, so the expected text shows that insertion order has no
  // influence.
  overrides[Capability::ResetCapabilityInspection] = true;
  overrides[Capability::RunWork] = true;
  overrides[Capability::EditUsers] = false;
  const std::string text = serialize_capability_overrides(overrides);
  EXPECT_EQ(text, R"({"run_work":true,"edit_users":false,"reset_capability_inspection":true})");
  EXPECT_EQ(capability_overrides_to_json(overrides).dump(), text);
  EXPECT_EQ(serialize_capability_overrides({}), "{}");
  EXPECT_EQ(capability_overrides_to_json({}).dump(), "{}");
  EXPECT_EQ(parse_capability_overrides_text(text), overrides);

  CapabilityOverrides all;
  // Even indexes get true and odd ones false, so the round trip covers every capability and both
  // values.
  for (Capability capability : kAllCapabilities) all[capability] = static_cast<int>(capability) % 2 == 0;
  EXPECT_EQ(parse_capability_overrides_text(serialize_capability_overrides(all)), all);
}

TEST(Capability, StoredOverridesAreReadFromTheRow) {
  auto connection = db::Connection::open_in_memory();
  ASSERT_TRUE(connection.has_value());
  // Only u1 is loadable. The TEXT column turns u3's 7 into the text "7", which is JSON but not an
  // object; u4 holds a number where a boolean belongs; u5 has valid overrides but a deletion time.
  ASSERT_TRUE(connection
                  ->exec("CREATE TABLE users (id TEXT PRIMARY KEY, capability_overrides TEXT, deleted_at_utc TEXT);"
                         "INSERT INTO users VALUES ('u1', '{\"run_work\":false}', NULL);"
                         "INSERT INTO users VALUES ('u2', NULL, NULL);"
                         "INSERT INTO users VALUES ('u3', 7, NULL);"
                         "INSERT INTO users VALUES ('u4', '{\"run_work\":2}', NULL);"
                         "INSERT INTO users VALUES ('u5', '{}', '2026-01-01T00:00:00.000Z');")
                  .has_value());
  auto u1 = load_capability_overrides(*connection, "u1");
  ASSERT_TRUE(u1.has_value()) << u1.error();
  EXPECT_EQ(*u1, (CapabilityOverrides{{Capability::RunWork, false}}));
  for (const char* id : {"u2", "u3", "u4", "u5", "missing"}) {
    SCOPED_TRACE(id);
    auto loaded = load_capability_overrides(*connection, id);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(loaded.error().empty());
  }
  // Reading `error()` unchecked is allowed here because the loop above has already asserted that
  // u4 fails.
  auto bad_json = load_capability_overrides(*connection, "u4");
  EXPECT_NE(bad_json.error().find("Conversion error"), std::string::npos) << bad_json.error();
}

}  // namespace
}  // namespace kestrane::auth
