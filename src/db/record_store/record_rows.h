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
#include "db/record_store/record_views.h"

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

// The shape of a view's fields (record_views.h): each field is read from the column it names, by its own rule.
struct ViewColumns {};
inline constexpr ViewColumns kViewColumns{};

// Whether a field of a view carries its own column and rule.
template <class F>
concept ViewFieldLike = requires(const F& f) {
  f.column;
  f.take;
};

// Calls `fn(field, column name)` for every field of `spec` that is a column of the row, in field order: a field
// the shape skips, a view field that is not read and a member of no column kind (a list of chart samples) are left
// out. A view field is read from its own column under kViewColumns; any other shape names the columns itself.
template <class Spec, class Shape, class Fn>
void visit_columns(const Spec& spec, const Shape& shape, Fn&& fn) {
  const auto visit = [&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    using Record = typename F::record_type;
    using Member = std::remove_cvref_t<decltype(std::declval<const Record&>().*(f.member))>;
    if constexpr (ColumnReadable<Member>) {
      if constexpr (ViewFieldLike<F>) {
        if (f.take == Take::Unread || f.take == Take::Null) return;
      }
      if constexpr (std::is_same_v<Shape, ViewColumns>) {
        static_assert(ViewFieldLike<F>, "kViewColumns reads the fields of a view");
        fn(f, f.column);
      } else {
        if (shape.reads(f.key)) fn(f, shape.column_of(f.key));
      }
    }
  };
  std::apply([&](const auto&... f) { (visit(f), ...); }, spec.fields);
}

// Calls `fn(key, column name, member pointer)` for every column of visit_columns.
template <class Spec, class Shape, class Fn>
void for_each_column(const Spec& spec, const Shape& shape, Fn&& fn) {
  visit_columns(spec, shape, [&](const auto& f, std::string_view column) { fn(f.key, column, f.member); });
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
  visit_columns(spec, shape, [&](const auto& f, std::string_view column) {
    if (!result) return;
    auto& member = record.*(f.member);
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (ViewFieldLike<std::remove_cvref_t<decltype(f)>> && base::is_optional<Member>::value) {
      if (f.take == Take::Required) {
        typename Member::value_type value{};
        result = read_column(row, position++, column, value);
        if (result) member = std::move(value);
        return;
      }
    }
    result = read_column(row, position++, column, member);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  return record;
}

// Runs the SELECT of the field table `spec` and `shape` for `id` on the caller's connection and maps the first row
// as `Record`; no row fails with no_rows_error(). The statement comes from the connection's cache: the capture paths
// read their new rows back this way every time.
template <class Record, class Spec, class Shape>
db::Result<Record> load_by_id(db::Connection& connection, const Spec& spec, const Shape& shape, std::string_view table,
                              std::string_view id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(select_by_id_sql(spec, shape, table)));
  RETURN_IF_ERROR(statement.bind(1, id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(no_rows_error());
  return map_row<Record>(spec, shape, statement);
}

// load_by_id over `Record`'s own field table.
template <base::TabledAnswer Record, class Shape>
db::Result<Record> load_by_id(db::Connection& connection, const Shape& shape, std::string_view table,
                              std::string_view id) {
  return load_by_id<Record>(connection, base::AnswerTable<Record>::table, shape, table, id);
}

// load_by_id of a view that leaves both unit columns out: the read-back answers `torque_unit` "Nm" and no
// `display_torque_unit`, whatever the row stores.
template <base::TabledAnswer Record>
db::Result<Record> load_in_newton_metres(db::Connection& connection, std::string_view table, std::string_view id) {
  ASSIGN_OR_RETURN(Record record, load_by_id<Record>(connection, kViewColumns, table, id));
  record.torque_unit = "Nm";
  record.display_torque_unit.reset();
  return record;
}

// The column of a field: a view field's own column, any other field's key.
template <class F>
constexpr std::string_view column_name(const F& f) {
  if constexpr (ViewFieldLike<F>) {
    return f.column;
  } else {
    return f.key;
  }
}

// The column names of the table's fields joined by ", " (for an INSERT that names its columns).
template <class Spec>
std::string column_list(const Spec& spec) {
  std::string list;
  std::apply([&](const auto&... f) { ((list += list.empty() ? "" : ", ", list += column_name(f)), ...); }, spec.fields);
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
