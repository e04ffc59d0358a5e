#pragma once

// Record kinds and their views. A record kind is one struct of the fields a record of that kind stores, with one
// column table (KindTable): each column once, by its key, its member and the name of its column in the table.
// What the database adds to every row (the id, the two time stamps, the deletion time and the schema version) is
// the same for every kind (StoredFields), and so is what a list adds (the curve's size, ListedFields).
//
// The write, the read-back and a list row are views of the kind: a list of the keys they take, in their order,
// each perhaps answered under another key or read under a rule of its own (Pick). `view` turns such a list into a
// field table (base::answer) whose fields also carry their column and rule, so the row mechanics of record_rows.h
// select, read, bind and answer them. A key that the kind's table does not hold fails to compile.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/record.h"

namespace kestrane::record_store {

// What the database adds to a written row.
struct StoredFields {
  std::string id;
  std::string created_at_utc;
  std::string updated_at_utc;
  std::optional<std::string> deleted_at_utc;
  std::int64_t schema_version = 0;
};

// What a list adds to a stored row: the number of its chart samples.
struct ListedFields {
  std::int64_t chart_sample_count = 0;
};

// A record of kind K as read back: its fields and what the database added.
template <class K>
struct Stored : K, StoredFields {};

// A record of kind K as a list shows it.
template <class K>
struct Listed : Stored<K>, ListedFields {};

// Specialize with `static constexpr auto columns = std::make_tuple(column(...), ...)`: the kind's columns.
template <class K>
struct KindTable;

namespace detail {

// `member` (of a base of T) as a member of T.
template <class T, class Base, class Member>
constexpr Member T::*member_of(Member Base::*member) {
  return member;
}

}  // namespace detail

// One column of a kind: the key its views take it by, its member and the column that stores it.
template <class Owner, class Member>
struct Column {
  std::string_view key;
  Member Owner::*member;
  std::string_view column;
};

// A column stored under its key, or under `column` when given.
template <class Owner, class Member>
constexpr Column<Owner, Member> column(std::string_view key, Member Owner::*member, std::string_view stored = {}) {
  return {key, member, stored.empty() ? key : stored};
}

// How a view reads one field from its row.
enum class Take : std::uint8_t {
  Column,    // from its column by the member's type
  Required,  // an optional member whose NULL this view refuses, as its value type does
  Unread,    // not read: the member keeps its default
  Null,      // no member: answered null and never read
};

// One field of a view: the key it answers, the kind's key it takes (`from`, when it differs) and its rule.
struct Pick {
  std::string_view key;
  std::string_view from;
  Take take = Take::Column;

  constexpr Pick() = default;
  constexpr Pick(const char* k) : key(k) {}  // NOLINT(google-explicit-constructor): a view lists plain keys
  constexpr Pick(std::string_view k, std::string_view f, Take t) : key(k), from(f), take(t) {}
  constexpr std::string_view source() const { return from.empty() ? key : from; }
};

// The kind's column `from` answered as `key`.
constexpr Pick renamed(std::string_view key, std::string_view from) {
  return {key, from, Take::Column};
}
constexpr Pick required(std::string_view key) {
  return {key, {}, Take::Required};
}
constexpr Pick unread(std::string_view key) {
  return {key, {}, Take::Unread};
}
constexpr Pick answered_null(std::string_view key) {
  return {key, {}, Take::Null};
}

// The answer of a Take::Null field.
struct NullAnswer {
  template <class Member>
  base::Json operator()(const Member&) const {
    return base::Json(nullptr);
  }
};

// A field of a view: a base::OutField with its column and rule.
template <class Record, class Member, class Convert>
struct ViewField {
  using record_type = Record;
  std::string_view key;
  Member Record::*member;
  Convert convert;
  base::NumberForm number_form = base::NumberForm::JsonNumberText;
  std::string_view column;
  Take take = Take::Column;
};

namespace detail {

template <class K>
inline constexpr auto kAllColumns = std::tuple_cat(
    KindTable<K>::columns,
    std::make_tuple(column("id", &StoredFields::id), column("created_at_utc", &StoredFields::created_at_utc),
                    column("updated_at_utc", &StoredFields::updated_at_utc),
                    column("deleted_at_utc", &StoredFields::deleted_at_utc),
                    column("schema_version", &StoredFields::schema_version),
                    column("chart_sample_count", &ListedFields::chart_sample_count)));

// The place of `key` among `columns`, or their number when none has it.
template <class Tuple>
constexpr std::size_t column_index(const Tuple& columns, std::string_view key) {
  constexpr std::size_t kNone = std::tuple_size_v<Tuple>;
  std::size_t found = kNone;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... c) { (((void)(found == kNone && c.key == key && (found = index, true)), ++index), ...); },
      columns);
  return found;
}

template <class K, class V, const auto& Picks, std::size_t I>
constexpr auto view_field() {
  constexpr Pick pick = Picks[I];
  if constexpr (pick.take == Take::Null) {
    return ViewField<V, std::string, NullAnswer>{
        pick.key, member_of<V>(&StoredFields::id), NullAnswer{}, base::NumberForm::JsonNumberText, {}, Take::Null};
  } else {
    constexpr std::size_t at = column_index(kAllColumns<K>, pick.source());
    static_assert(at < std::tuple_size_v<std::remove_cvref_t<decltype(kAllColumns<K>)>>,
                  "a view takes only columns of its kind's table");
    constexpr auto source = std::get<at>(kAllColumns<K>);
    using Member = std::remove_cvref_t<decltype(std::declval<const V&>().*(member_of<V>(source.member)))>;
    return ViewField<V, Member, base::AsIs>{pick.key,      member_of<V>(source.member),
                                            base::AsIs{},  base::NumberForm::JsonNumberText,
                                            source.column, pick.take};
  }
}

}  // namespace detail

// The field table of the view `Picks` (a constant array of Pick) of kind K over the record type V (K, Stored<K>
// or Listed<K>), fields in the order of `Picks`.
template <class K, class V, const auto& Picks>
constexpr auto view() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return base::answer<V>(detail::view_field<K, V, Picks, I>()...);
  }
  (std::make_index_sequence<Picks.size()>());
}

namespace detail {

// Several lists of picks joined in their order.
template <std::size_t... N>
constexpr auto join_picks(const std::array<Pick, N>&... parts) {
  std::array<Pick, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}

// The keys of the sensor's fields (SensorFields, records.h) and of the fields the database adds after the id
// (StoredFields), each in its order: the read-backs take them whole.
inline constexpr auto kSensorPicks =
    std::to_array<Pick>({"sensor_model", "sensor_tool_type", "sensor_serial", "sensor_ability_nm", "sensor_channel"});
inline constexpr auto kStoredTimePicks =
    std::to_array<Pick>({"created_at_utc", "updated_at_utc", "deleted_at_utc", "schema_version"});

// The keys of the kind's own columns in table order, leaving out those of `left`.
template <class K, const auto& Left>
constexpr auto kept_columns() {
  constexpr auto& columns = KindTable<K>::columns;
  constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(columns)>>;
  std::array<std::string_view, kCount> keys{};
  std::size_t size = 0;
  std::apply(
      [&](const auto&... c) {
        (([&] {
           for (const Pick& pick : Left) {
             if (pick.key == c.key) return;
           }
           keys[size++] = c.key;
         }()),
         ...);
      },
      columns);
  return std::pair{keys, size};
}

template <class K, const auto& Left>
inline constexpr auto kKeptColumns = kept_columns<K, Left>();

template <class K, const auto& Left>
constexpr auto kept_picks() {
  constexpr auto kept = kKeptColumns<K, Left>;
  std::array<Pick, kept.second> picks{};
  for (std::size_t i = 0; i < kept.second; ++i) picks[i] = Pick(kept.first[i], {}, Take::Column);
  return picks;
}

template <class K, const auto& Left>
inline constexpr auto kKeptPicks = kept_picks<K, Left>();

}  // namespace detail

// The view of kind K over V that takes every column of the kind's table but those of `Left`, in table order: the
// writes name their columns this way.
template <class K, class V, const auto& Left>
constexpr auto table_view() {
  return view<K, V, detail::kKeptPicks<K, Left>>();
}

}  // namespace kestrane::record_store
