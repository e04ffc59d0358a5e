#pragma once

// Row mechanics of the record store: a record's field table (its base::AnswerTable, the fields in field order)
// drives the SELECT of its read-back by id, the typed read of every column by position and the binding of a new
// row's values. A `RowShape` names only what differs from "one column per field, named as the field": the fields
// read from a column of another name and the fields not read from the row at all.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/expected_macros.h"
#include "base/record.h"
#include "db/connection.h"

namespace kestrane::record_store::detail {

// A field whose column bears another name (the detail's `model` fills `sensor_model`).
struct ColumnName {
  std::string_view field;
  std::string_view column;
};

// How one record type meets its table: the fields read under another column name and the fields not read at all.
template <std::size_t Renamed, std::size_t Skipped>
struct RowShape {
  std::array<ColumnName, Renamed> renamed;
  std::array<std::string_view, Skipped> skipped;

  constexpr std::string_view column_of(std::string_view field) const {
    for (const ColumnName& name : renamed) {
      if (name.field == field) return name.column;
    }
    return field;
  }
  constexpr bool reads(std::string_view field) const {
    for (std::string_view skip : skipped) {
      if (skip == field) return false;
    }
    return true;
  }
};

// Typed reads by the field's C++ type, refusing every storage class the type does not accept: a text field takes
// TEXT that is valid UTF-8 only, an integer INTEGER only, a real REAL or INTEGER, a boolean INTEGER (0 is false);
// an optional field also takes NULL. `column` names the column in the errors.
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, std::string& out);
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, std::int64_t& out);
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, double& out);
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, bool& out);
template <class T>
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, std::optional<T>& out) {
  if (row.column_is_null(position)) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_column(row, position, column, value); !read) return read;
  out = std::move(value);
  return {};
}

template <class T>
concept ColumnReadable = requires(const db::Statement& row, T& out) {
  { read_column(row, 0, std::string_view(), out) } -> std::same_as<db::Result<void>>;
};

// The error of a statement that yielded no row where one was required: "Query returned no rows".
db::Error no_rows_error();

// Calls `fn(key, column name, member pointer)` for every field of `spec` that is a column of the row, in field
// order: a field the shape skips and a member of no column kind (a list of chart samples) are left out.
template <class Spec, class Shape, class Fn>
void for_each_column(const Spec& spec, const Shape& shape, Fn&& fn) {
  const auto visit = [&](const auto& f) {
    using Record = typename std::remove_cvref_t<decltype(f)>::record_type;
    using Member = std::remove_cvref_t<decltype(std::declval<const Record&>().*(f.member))>;
    if constexpr (ColumnReadable<Member>) {
      if (shape.reads(f.key)) fn(f.key, shape.column_of(f.key), f.member);
    }
  };
  std::apply([&](const auto&... f) { (visit(f), ...); }, spec.fields);
}

// "SELECT <columns> FROM <table> WHERE id = ?1" over the columns of `for_each_column`.
template <class Spec, class Shape>
std::string select_by_id_sql(const Spec& spec, const Shape& shape, std::string_view table) {
  std::string sql = "SELECT ";
  bool first = true;
  for_each_column(spec, shape, [&](std::string_view, std::string_view column, auto) {
    if (!first) sql += ", ";
    sql += column;
    first = false;
  });
  sql += " FROM ";
  sql += table;
  sql += " WHERE id = ?1";
  return sql;
}

// Maps one row by position, column `first` (0 by default) first; the first column that its field refuses ends the
// mapping with its error and the later columns are not read. Fields that are no column keep their default.
template <class Record, class Spec, class Shape>
db::Result<Record> map_row(const Spec& spec, const Shape& shape, const db::Statement& row, int first = 0) {
  Record record{};
  int position = first;
  db::Result<void> result;
  for_each_column(spec, shape, [&](std::string_view, std::string_view column, auto member) {
    if (result) result = read_column(row, position++, column, record.*member);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  return record;
}

// Runs the SELECT of `Record`'s field table and `shape` for `id` on the caller's connection and maps the first row;
// no row fails with no_rows_error(). The statement comes from the connection's cache: the capture paths read their
// new rows back this way every time.
template <base::TabledAnswer Record, class Shape>
db::Result<Record> load_by_id(db::Connection& connection, const Shape& shape, std::string_view table,
                              std::string_view id) {
  constexpr const auto& spec = base::AnswerTable<Record>::table;
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(select_by_id_sql(spec, shape, table)));
  RETURN_IF_ERROR(statement.bind(1, id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(no_rows_error());
  return map_row<Record>(spec, shape, statement);
}

// The column names of the table's fields joined by ", " (for an INSERT that names its columns).
template <class Spec>
std::string column_list(const Spec& spec) {
  std::string list;
  std::apply([&](const auto&... f) { ((list += list.empty() ? "" : ", ", list += f.key), ...); }, spec.fields);
  return list;
}

// "?<first>, ?<first + 1>, ..." for `count` parameters.
std::string parameter_list(int first, int count);

// SQLite's time stamp of the statement that contains it, the form of every stored time.
inline constexpr std::string_view kSqlNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// A new random UUID version 4 text for a row id; a failing random source is the database layer's error.
db::Result<std::string> new_row_id();

// Binds the fields of `value` to consecutive parameters from `first`; an absent optional binds NULL and a boolean
// binds 1 or 0.
template <class Record, class Spec>
db::Result<void> bind_fields(db::Statement& statement, const Spec& spec, const Record& value, int first) {
  int index = first;
  db::Result<void> result;
  const auto bind_one = [&](const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, bool>) {
      return statement.bind(index, static_cast<std::int64_t>(member ? 1 : 0));
    } else {
      return statement.bind(index, member);
    }
  };
  std::apply([&](const auto&... f) { ((result ? (result = bind_one(value.*(f.member)), ++index, 0) : 0), ...); },
             spec.fields);
  return result;
}

}  // namespace kestrane::record_store::detail
