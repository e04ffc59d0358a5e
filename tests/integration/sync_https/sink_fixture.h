#pragma once

// The scripted HTTPS sink (https_sink.py, Debian's /usr/bin/python3) for the tests of the sync's exchange and run:
// started once per test program in a private temporary directory, its CA planted as SSL_CERT_FILE, the proxy
// variables cleared so that only a test that sets them goes through a proxy.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::sync::testing {

using nlohmann::json;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void clear_proxy_variables() {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "HTTP_PROXY", "http_proxy"}) {
    unsetenv(name);
  }
}

class Sink {
 public:
  static Sink& get() {
    static Sink sink;
    return sink;
  }

  const std::filesystem::path& dir() const { return dir_; }
  int port(const std::string& name) const { return ready_.at(name).get<int>(); }
  std::string url(const std::string& name = "main", const std::string& path = "/sync") const {
    return "https://127.0.0.1:" + std::to_string(port(name)) + path;
  }
  std::string ca_file() const { return ready_.at("ca_file").get<std::string>(); }
  std::filesystem::path records_file() const { return dir_ / "records.jsonl"; }

  // Replaces the script: the next requests take its steps in order, then every event is accepted.
  void script(const json& steps) const {
    const auto temporary = dir_ / "script.json.tmp";
    std::ofstream(temporary) << steps.dump();
    std::filesystem::rename(temporary, dir_ / "script.json");
  }

  // Forgets the requests recorded so far and the script.
  void reset() const {
    std::error_code ignored;
    std::filesystem::remove(records_file(), ignored);
    script(json::array());
  }

  // The recorded requests (and proxy connections) in arrival order.
  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream lines(read_file(records_file()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }

  // The requests only, without the proxy's records.
  std::vector<json> requests() const {
    std::vector<json> out;
    for (json& entry : records()) {
      if (entry.contains("method")) out.push_back(std::move(entry));
    }
    return out;
  }

  // Waits until `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (requests().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

 private:
  Sink() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-sync-sink-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string command = std::string("/usr/bin/python3 '") + KESTRANE_SOURCE_DIR +
                                "/tests/integration/sync_https/https_sink.py' '" + dir_.string() + "'";
    // The sink reads its standard input to the end: it ends when this program closes the pipe, or exits.
    process_ = popen(command.c_str(), "w");
    if (process_ == nullptr) throw std::runtime_error("cannot start the sink");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir_ / "ready.json")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the sink did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = json::parse(read_file(dir_ / "ready.json"));
    setenv("SSL_CERT_FILE", ca_file().c_str(), 1);
    clear_proxy_variables();
  }
  ~Sink() {
    if (process_ != nullptr) pclose(process_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  FILE* process_ = nullptr;
  json ready_;
};

// The value of the first header line named `name` (any case), or none.
inline std::optional<std::string> header(const json& request, std::string_view name) {
  for (const auto& line : request.at("headers")) {
    const std::string text = line.get<std::string>();
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) {
      same = same &&
             std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return text.substr(colon + 2);
  }
  return std::nullopt;
}

}  // namespace kestrane::sync::testing
