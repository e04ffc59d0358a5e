#pragma once

// Pages of a real shell core that record what their channels receive, and an independent reading of binary sample
// batches (base64 and little-endian rows), for the realtime stream tests.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/shell_core.h"

namespace kestrane::realtime::testing {

// A page's sink: keeps every posted message; refuses everything once `refuse` is set.
class RecordingPage final : public shell::PageSink {
 public:
  bool post(std::string text) override {
    std::lock_guard lock(mutex_);
    if (refuse) return false;
    messages_.push_back(nlohmann::json::parse(text));
    return true;
  }
  // The payloads sent over channel `id`, in order; taken out of the page.
  std::vector<nlohmann::json> take(std::uint64_t id = 1) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> taken;
    std::vector<nlohmann::json> kept;
    for (auto& message : messages_) {
      (message["channel"] == id ? taken : kept).push_back(std::move(message["payload"]));
    }
    messages_ = std::move(kept);
    return taken;
  }
  bool refuse = false;

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

// A shell core whose pages are opened on demand; no command reaches a handler.
class Pages {
 public:
  struct Page {
    shell::DocumentId document = 0;
    std::shared_ptr<RecordingPage> sink;
    shell::Channel channel;
  };
  Page open() {
    Page page;
    page.sink = std::make_shared<RecordingPage>();
    page.document = core_.open_document("main", "test://app", page.sink);
    page.channel = core_.channel(page.document, nlohmann::ordered_json("__CHANNEL__:1")).value();
    return page;
  }
  shell::ShellCore& core() { return core_; }

 private:
  shell::ShellCore core_{shell::build_app_context(), [](shell::Invocation) {}};
};

using Row = std::array<float, 6>;

inline std::vector<std::uint8_t> decode_base64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// The rows of a {"point_count","stride_f32","payload_base64"} batch.
inline std::vector<Row> decode_rows(const nlohmann::json& batch) {
  const std::vector<std::uint8_t> bytes = decode_base64(batch.at("payload_base64").get<std::string>());
  std::vector<Row> rows(bytes.size() / 24);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t f = 0; f < 6; ++f) {
      const std::size_t at = i * 24 + f * 4;
      const std::uint32_t word = std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
                                 (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
      rows[i][f] = std::bit_cast<float>(word);
    }
  }
  return rows;
}

}  // namespace kestrane::realtime::testing
