// Batch groups and categories through the dispatcher: numbering, updates, the input forms, the category list with
// its legacy entries, the category outbox entry, and the strict reads of the catalogue lists.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace kestrane::batch::testing {
namespace {

// Saves groups and categories by command, lists them again and compares answers, refusals and
// stored rows. Where a refusal or an unchanged row is expected, a test reads the tables or the
// revision before and after the call. Rows that the save commands would not produce, such as
// combinations with only a category name or values of the wrong type, are written with SQL,
// because the lists have to cope with them or fail as a whole.
class CatalogueTest : public BatchFixture {};

TEST_F(CatalogueTest, GroupsAreNumberedAfterTheHighestAndChecked) {
  // 1 is the seeded group; with 2 and 5 stored the next is 6.
  exec(
      "INSERT INTO batch_groups (id, work_serial, group_no, name, created_at_utc, updated_at_utc) VALUES "
      "('g2', 'B', 2, 'b', 't', 't'), ('g5', 'E', 5, 'e', 't', 't')");
  // A blank id means a new group, just like a null one. Code and name are stored trimmed, the
  // ideographic space included.
  auto saved = run("save_batch_group", {{"input", {{"id", "  "}, {"work_serial", " C "}, {"name", "\u3000Third"}}}});
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(saved->at("group_no"), Json(6));
  EXPECT_EQ(saved->at("work_serial"), Json("C"));
  EXPECT_EQ(saved->at("name"), Json("Third"));
  // The new id has the length of a UUID in text form, 32 digits and 4 hyphens.
  EXPECT_EQ(saved->at("id").get<std::string>().size(), 36U);

  struct Case {
    const char* what;
    Json input;
    Json error;
  };
  // The first case has an empty code and a blank name and gets the name's message, so the name is
  // checked before the code.
  const std::vector<Case> cases{
      {"name of spaces, code empty", {{"work_serial", ""}, {"name", "   "}}, invalid("請輸入批次群組名稱。")},
      {"ideographic spaces", {{"work_serial", "X"}, {"name", "\u3000\u3000"}}, invalid("請輸入批次群組名稱。")},
      {"code of one space", {{"work_serial", " "}, {"name", "n"}}, invalid("請輸入批次群組代號。")},
      {"unknown id", {{"id", "g-none"}, {"work_serial", "X"}, {"name", "n"}}, invalid("找不到批次群組。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = run("save_batch_group", {{"input", c.input}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // Nothing was stored by the refusals: the next group still takes 7; two groups may share code and name.
  auto next = run("save_batch_group", {{"input", Json::array({nullptr, "C", "Third"})}});
  ASSERT_TRUE(next) << next.error().dump();
  EXPECT_EQ(next->at("group_no"), Json(7));

  auto listed = run("list_batch_groups");
  ASSERT_TRUE(listed);
  std::string numbers;
  for (const Json& group : *listed) numbers += std::to_string(group.at("group_no").get<int>()) + ",";
  // The list comes in order of number, and the gap at 3 and 4 stays open because a new group goes
  // after the highest number.
  EXPECT_EQ(numbers, "1,2,5,6,7,");
  EXPECT_EQ(listed->at(0).dump(), R"({"id":"default-batch-group","work_serial":"","group_no":1,"name":""})");
}

TEST_F(CatalogueTest, AGroupUpdateKeepsItsNumberAndLeavesItsCombinations) {
  const std::string combination = rows("SELECT * FROM batch_combinations");
  const std::int64_t before = revision();
  // The id is trimmed before the lookup; otherwise this call would end in the refusal for an
  // unknown group.
  auto saved = run("save_batch_group",
                   {{"input", {{"id", " default-batch-group "}, {"work_serial", "D"}, {"name", "Renamed"}}}});
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(saved->dump(), R"({"id":"default-batch-group","work_serial":"D","group_no":1,"name":"Renamed"})");
  EXPECT_EQ(rows("SELECT * FROM batch_combinations"), combination);
  EXPECT_EQ(revision(), before + 1);
  // Saving without a change still moves the revision.
  ASSERT_TRUE(
      run("save_batch_group", {{"input", {{"id", "default-batch-group"}, {"work_serial", "D"}, {"name", "Renamed"}}}}));
  EXPECT_EQ(revision(), before + 2);
}

TEST_F(CatalogueTest, InputFormsOfGroupsAndCategories) {
  struct Case {
    const char* command;
    Json input;
    std::string error;
  };
  // An array is read by position as id, work_serial, name for a group and id, name for a category.
  // Too few and too many elements are refused with different texts, and a number is not turned
  // into a string.
  const std::vector<Case> cases{
      {"save_batch_group", Json::array({nullptr, "A"}),
       "invalid length 2, expected struct BatchGroupInput with 3 elements"},
      {"save_batch_group", Json::array({nullptr, "A", "B", "C"}), "invalid length 4, expected fewer elements in array"},
      {"save_batch_group", {{"work_serial", "A"}}, "missing field `name`"},
      {"save_batch_group", {{"work_serial", 1}, {"name", "n"}}, "invalid type: integer `1`, expected a string"},
      {"save_batch_category", Json::array({"n"}),
       "invalid length 1, expected struct BatchCategoryInput with 2 elements"},
      {"save_batch_category", {{"id", 5}, {"name", "n"}}, "invalid type: integer `5`, expected a string"},
      {"save_batch_category", "n", "invalid type: string \"n\", expected struct BatchCategoryInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto refused = run(c.command, {{"input", c.input}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json("invalid args `input` for command `" + std::string(c.command) + "`: " + c.error));
  }
  // Only the outer spaces are trimmed; the one between the words stays.
  auto category = run("save_batch_category", {{"input", Json::array({nullptr, " Two words "})}});
  ASSERT_TRUE(category) << category.error().dump();
  EXPECT_EQ(category->at("name"), Json("Two words"));
  // A member the input does not know is ignored, unlike an extra array element.
  auto ignored = run("save_batch_group", {{"input", {{"work_serial", "A"}, {"name", "n"}, {"extra", 1}}}});
  EXPECT_TRUE(ignored) << ignored.error().dump();
}

TEST_F(CatalogueTest, CategorySavesRenameReuseAndRelabelTheirCombinations) {
  auto first = run("save_batch_category", {{"input", {{"name", "Alpha"}}}});
  ASSERT_TRUE(first) << first.error().dump();
  const std::string alpha = first->at("id").get<std::string>();
  // Links the seeded combination to the category and stamps it 'old', a mark that disappears as
  // soon as a save touches the row.
  exec("UPDATE batch_combinations SET category_id = '" + alpha +
       "', category_name = 'Alpha', updated_at_utc = 'old' WHERE id = 'default-batch-combination'");
  // This combination carries the same category name but no category_id, so a rename must pass it
  // by.
  exec(
      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, category_name, "
      "completion_action, created_at_utc, updated_at_utc, setup_completed, pset_id) VALUES "
      "('unlinked', 'default-batch-group', 'U', 2, 'u', 'Alpha', 'stop', 't', 't', 1, 2)");

  // By name: the stored category, no new row, the linked combination refreshed.
  const std::string stamps = rows("SELECT created_at_utc, updated_at_utc FROM batch_categories");
  // The trimmed name finds the stored category, so the answer has the first id again and the
  // category's own time stamps do not move.
  auto again = run("save_batch_category", {{"input", {{"name", " Alpha "}}}});
  ASSERT_TRUE(again) << again.error().dump();
  EXPECT_EQ(again->dump(), first->dump());
  EXPECT_EQ(rows("SELECT created_at_utc, updated_at_utc FROM batch_categories"), stamps);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_combinations WHERE updated_at_utc = 'old'"), 0);

  // Renamed by id: linked combinations carry the new name, the unlinked one keeps the old.
  auto renamed = run("save_batch_category", {{"input", {{"id", alpha}, {"name", "Beta"}}}});
  ASSERT_TRUE(renamed) << renamed.error().dump();
  EXPECT_EQ(rows("SELECT id, category_name FROM batch_combinations ORDER BY id"),
            "default-batch-combination|Beta\nunlinked|Alpha");

  // A rename onto another category's name is refused whole.
  auto gamma = run("save_batch_category", {{"input", {{"name", "Gamma"}}}});
  ASSERT_TRUE(gamma);
  // Takes all three tables that a rename writes to, since the refused one must leave neither a
  // relabelled combination nor an outbox entry.
  const std::string before = rows("SELECT * FROM batch_categories ORDER BY id") + "#" +
                             rows("SELECT * FROM batch_combinations ORDER BY id") + "#" +
                             rows("SELECT * FROM sync_outbox ORDER BY id");
  auto clash = run("save_batch_category", {{"input", {{"id", alpha}, {"name", "Gamma"}}}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), unavailable());
  EXPECT_EQ(rows("SELECT * FROM batch_categories ORDER BY id") + "#" +
                rows("SELECT * FROM batch_combinations ORDER BY id") + "#" +
                rows("SELECT * FROM sync_outbox ORDER BY id"),
            before);

  // The list gives ids starting with "combination:" to names found only on combinations. They
  // stand for no stored category, so saving by such an id is refused like an unknown one.
  for (const char* id : {"cat-none", "combination:Alpha"}) {
    auto missing = run("save_batch_category", {{"input", {{"id", id}, {"name", "X"}}}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), invalid("找不到批次類別。"));
  }
  auto blank = run("save_batch_category", {{"input", {{"name", "\u2003"}}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), invalid("請輸入批次類別名稱。"));
}

TEST_F(CatalogueTest, CategoryListUnitesStoredAndLegacyNames) {
  auto empty = run("list_batch_categories");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "[]");
  ASSERT_TRUE(run("save_batch_category", {{"input", {{"name", "b"}}}}));
  // The names differ in case and spaces only: 'b' equals the stored category and adds nothing, ' b
  // ' is kept apart with its spaces, 'B' occurs twice but is listed once, and the blank and empty
  // names are left out.
  exec(
      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, category_name, "
      "completion_action, created_at_utc, updated_at_utc, setup_completed, pset_id) VALUES "
      "('c2', 'g', 'S', 2, 'n', 'b', 'stop', 't', 't', 1, 2), "
      "('c3', 'g', 'S', 3, 'n', ' b ', 'stop', 't', 't', 1, 3), "
      "('c4', 'g', 'S', 4, 'n', 'B', 'stop', 't', 't', 1, 4), "
      "('c5', 'g', 'S', 5, 'n', 'B', 'stop', 't', 't', 1, 5), "
      "('c6', 'g', 'S', 6, 'n', '   ', 'stop', 't', 't', 1, 6), "
      "('c7', 'g', 'S', 7, 'n', '', 'stop', 't', 't', 1, 7)");
  auto listed = run("list_batch_categories");
  ASSERT_TRUE(listed);
  std::string names;
  for (const Json& category : *listed) {
    const std::string id = category.at("id").get<std::string>();
    names += "[" + (id.starts_with("combination:") ? id : std::string("stored")) + "=" +
             category.at("name").get<std::string>() + "]";
  }
  // The order is by bytes, with the space before "B" and "B" before "b", and a legacy id is the
  // prefix followed by the untrimmed name.
  EXPECT_EQ(names, "[combination: b = b ][combination:B=B][stored=b]");
}

TEST_F(CatalogueTest, CategoryOutboxEntryKeepsItsIdOnlyWhileUntried) {
  auto first = run("save_batch_category", {{"input", {{"name", "Alpha"}}}});
  ASSERT_TRUE(first);
  const std::string id = first->at("id").get<std::string>();
  // Reads every entry of this category, so a second one would add a line and the comparisons with
  // a single line would fail.
  const auto entry = [&] {
    return rows(
        "SELECT id, entity_type, entity_id, operation, status, sync_state, source_node_id, target_kind, "
        "attempt_count, claim_generation, last_error FROM sync_outbox WHERE entity_id = '" +
        id + "'");
  };
  const std::string outbox_id = rows("SELECT id FROM sync_outbox WHERE entity_id = '" + id + "'");
  EXPECT_EQ(entry(), outbox_id + "|batch_category|" + id + "|upsert|pending|pending|local-node|mysql|0|0|NULL");
  // Id and time stamps change from run to run, so the expected payload is put together by SQL from
  // the category row. The comparison is of text and thus also fixes the order of the members.
  EXPECT_EQ(rows("SELECT payload_json FROM sync_outbox WHERE entity_id = '" + id + "'"),
            rows("SELECT '{\"id\":\"' || id || '\",\"name\":\"' || name || '\",\"created_at_utc\":\"' || "
                 "created_at_utc || '\",\"updated_at_utc\":\"' || updated_at_utc || '\",\"schema_version\":1}' "
                 "FROM batch_categories WHERE id = '" +
                 id + "'"));

  // A second save before any sync: the first id, the second payload, the claim generation raised.
  ASSERT_TRUE(run("save_batch_category", {{"input", {{"id", id}, {"name", "Beta"}}}}));
  EXPECT_EQ(entry(), outbox_id + "|batch_category|" + id + "|upsert|pending|pending|local-node|mysql|0|1|NULL");
  EXPECT_NE(rows("SELECT payload_json FROM sync_outbox WHERE entity_id = '" + id + "'").find("\"name\":\"Beta\""),
            std::string::npos);

  // After an attempt: a new id, back to pending with no attempt.
  exec("UPDATE sync_outbox SET attempt_count = 2, sync_state = 'failed', status = 'failed', last_error = 'e'");
  ASSERT_TRUE(run("save_batch_category", {{"input", {{"id", id}, {"name", "Gamma"}}}}));
  const std::string new_id = rows("SELECT id FROM sync_outbox WHERE entity_id = '" + id + "'");
  EXPECT_NE(new_id, outbox_id);
  // The attempts and the error are cleared and the id is new, but claim_generation goes on from 1
  // to 2 and does not start again.
  EXPECT_EQ(entry(), new_id + "|batch_category|" + id + "|upsert|pending|pending|local-node|mysql|0|2|NULL");

  // One entry per enabled target kind.
  exec(
      "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) "
      "VALUES ('t1', 'a', 'mssql', '', 1, 't')");
  ASSERT_TRUE(run("save_batch_category", {{"input", {{"id", id}, {"name", "Delta"}}}}));
  EXPECT_EQ(rows("SELECT target_kind FROM sync_outbox WHERE entity_id = '" + id + "' ORDER BY target_kind"),
            "mssql\nmysql");
}

TEST_F(CatalogueTest, ABadRowFailsTheWholeList) {
  // A row corrupted by the sqlite3 program, outside this process's connection.
  const std::string file = (directory_ / "kestrane.sqlite3").string();
  // Needs the sqlite3 program on the path; without it the shell returns a nonzero status and the
  // test stops at the next check. SQLite keeps 'two' as text even in an integer column, because it
  // cannot be converted.
  const std::string command = "sqlite3 '" + file +
                              "' \"INSERT INTO batch_groups (id, work_serial, group_no, name, created_at_utc, "
                              "updated_at_utc) VALUES ('bad', 'B', 'two', 'b', 't', 't')\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto groups = run("list_batch_groups");
  ASSERT_FALSE(groups);
  EXPECT_EQ(groups.error(), unavailable());

  struct Case {
    const char* what;
    std::string sql;
    const char* command;
  };
  // Each value keeps its wrong type in SQLite: 'one' is no number, 1.5 has no exact integer form,
  // and a blob is not converted to text.
  const std::vector<Case> cases{
      {"combination number as text", "UPDATE batch_combinations SET combination_no = 'one'",
       "list_batch_operation_combinations"},
      {"setup flag as real", "UPDATE batch_combinations SET setup_completed = 1.5",
       "list_batch_operation_combinations"},
      {"name as blob", "UPDATE batch_combinations SET name = X'41'", "list_batch_operation_combinations"},
      {"category name as blob", "INSERT INTO batch_categories VALUES ('x', X'41', 't', 't')", "list_batch_categories"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The savepoint takes each corruption back, so that the next case fails for its own reason
    // only. ROLLBACK TO leaves the savepoint open, hence the RELEASE. Both come before the checks,
    // because a failing ASSERT leaves the test at once and would skip them.
    exec("SAVEPOINT corrupt");
    exec(c.sql);
    auto listed = run(c.command);
    exec("ROLLBACK TO corrupt");
    exec("RELEASE corrupt");
    ASSERT_FALSE(listed) << listed->dump();
    EXPECT_EQ(listed.error(), unavailable());
  }
}

}  // namespace
}  // namespace kestrane::batch::testing
