#include "base/call_json.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrane::base {
namespace {

// Builds the value without the library's own object insertion, which would overwrite a repeated key: members are
// appended to the object's member list as they come. Only the innermost open array or object ever grows, so the
// pointers to the open containers stay valid while their children are added.
class CallJsonBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return add(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)) != nullptr; }
  bool string(string_t& value) { return add(Json(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return add(Json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = fmt::format("invalid JSON at byte {}", position);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Json* add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    // The member list itself, not the map's emplace: a repeated key stays a second member.
    auto& members = parent.get_ref<Json::object_t&>();
    members.Json::object_t::Container::emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  bool open(Json container) {
    if (open_.size() >= kMaxCallJsonDepth) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxCallJsonDepth);
      return false;
    }
    Json* added = add(std::move(container));
    open_.push_back(added);
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

// An input iterator over the pieces of a text handed out by a chunk source; equal to the default-constructed end
// once the source has no more pieces.
class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ChunkIterator() = default;
  explicit ChunkIterator(const std::function<std::string_view()>* next_chunk) : next_chunk_(next_chunk) { refill(); }

  reference operator*() const { return chunk_[offset_]; }
  ChunkIterator& operator++() {
    if (++offset_ == chunk_.size()) refill();
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(const ChunkIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return next_chunk_ == nullptr; }
  void refill() {
    offset_ = 0;
    chunk_ = (*next_chunk_)();
    if (chunk_.empty()) next_chunk_ = nullptr;
  }

  const std::function<std::string_view()>* next_chunk_ = nullptr;
  std::string_view chunk_;
  std::size_t offset_ = 0;
};

template <class Input>
std::expected<Json, std::string> parse_with_builder(Input&& input_first, Input&& input_last) {
  CallJsonBuilder builder;
  const bool parsed = Json::sax_parse(std::forward<Input>(input_first), std::forward<Input>(input_last), &builder,
                                      nlohmann::detail::input_format_t::json, true, false);
  if (!parsed) {
    if (!builder.error().empty()) return std::unexpected(builder.error());
    return std::unexpected(std::string("invalid JSON"));
  }
  return builder.take();
}

}  // namespace

std::expected<Json, std::string> parse_call_json(std::string_view text) {
  return parse_with_builder(text.begin(), text.end());
}

std::expected<Json, std::string> parse_call_json(const std::function<std::string_view()>& next_chunk) {
  return parse_with_builder(ChunkIterator(&next_chunk), ChunkIterator());
}

std::optional<std::string> first_repeated_key(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto& members = object.get_ref<const Json::object_t&>();
  for (auto it = members.begin(); it != members.end(); ++it) {
    for (auto earlier = members.begin(); earlier != it; ++earlier) {
      if (earlier->first == it->first) return it->first;
    }
  }
  return std::nullopt;
}

}  // namespace kestrane::base
