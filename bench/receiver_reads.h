#pragma once

// A receiver stream parsed as the reader thread parses it: in reads of a fixed size, each read into one reused
// buffer and one reused item list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rf/frame_codec.h"

namespace kestrane::bench {

// Parses `bytes` in reads of `read_size` bytes and hands the items of each read to `consume` before they are
// cleared.
template <class Consume>
void parse_in_reads(std::span<const std::uint8_t> bytes, std::size_t read_size, std::vector<std::uint8_t>& buffer,
                    std::vector<rf::ParsedItem>& items, Consume&& consume) {
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    const std::size_t n = std::min(read_size, bytes.size() - at);
    rf::parse_receiver_frames_into(buffer, bytes.subspan(at, n), items);
    consume(items);
    items.clear();
  }
}

// The parser alone over `bytes` once per iteration of `state`: the items of each read counted, none looked at.
// Fails the benchmark when the passes handed over other than `items_per_pass` items each.
inline void time_parser_alone(benchmark::State& state, std::span<const std::uint8_t> bytes, std::size_t read_size,
                              std::size_t items_per_pass) {
  std::vector<std::uint8_t> buffer;
  std::vector<rf::ParsedItem> items;
  std::size_t frames = 0;
  for (auto _ : state) {
    parse_in_reads(bytes, read_size, buffer, items, [&](const std::vector<rf::ParsedItem>& read) {
      frames += read.size();
      benchmark::DoNotOptimize(read.data());
    });
  }
  if (frames != items_per_pass * state.iterations()) state.SkipWithError("the parser lost frames");
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

}  // namespace kestrane::bench
