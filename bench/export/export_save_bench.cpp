// A 64 MiB `save_records_export_file` from the call's text to the written file, in one process: the text is parsed
// by the doors' call parse, dispatched to the real command with a scripted save dialog and written beside a scratch
// database. Reported: the peak growth of resident memory over the resident memory with the text already built
// (VmHWM, reset just before the parse), against the budget of the request body plus twice the contents.
// 64 MiB in a measuring run, 4 MiB in smoke mode (smoke_mode.h).

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "base/call_json.h"
#include "commands/registration.h"
#include "process_memory.h"
#include "scratch_app_state.h"
#include "shell/window_facilities.h"
#include "signed_in_dispatcher.h"
#include "smoke_mode.h"

namespace {

using namespace kestrane;

constexpr std::string_view kToken = "export-bench-token";

// Always answers with the one path it was made with.
class FixedPathDialog final : public shell::SaveFileDialog {
 public:
  explicit FixedPathDialog(std::filesystem::path path) : path_(std::move(path)) {}
  std::expected<std::optional<std::filesystem::path>, std::string> ask(shell::SaveFileRequest) override {
    return std::optional<std::filesystem::path>(path_);
  }

 private:
  std::filesystem::path path_;
};

void BM_SaveExportFile(benchmark::State& state) {
  const std::size_t size = bench::measured_or_smoke<std::size_t>(std::size_t{64} << 20, std::size_t{4} << 20);
  bench::ScratchAppState scratch("kestrane-export-bench");
  if (!scratch.app) {
    state.SkipWithError(scratch.error.c_str());
    return;
  }
  if (auto signed_in = bench::sign_in_administrator(*scratch.app, kToken); !signed_in) {
    state.SkipWithError(signed_in.error().c_str());
    return;
  }
  const auto target = scratch.directory / "export.csv";
  commands::CommandEnvironment environment;
  environment.save_dialogs->attach(std::make_shared<FixedPathDialog>(target));
  app::CloseConfirmation close_confirmation;
  app::Dispatcher dispatcher(commands::build_command_registry(environment), close_confirmation);
  dispatcher.install_state(scratch.app);

  for (auto _ : state) {
    // The text as the page's JSON.stringify writes it: the largest byte values, so the longest text.
    std::string text = fmt::format(R"({{"sessionToken":"{}","input":{{"suggested_filename":"export.csv",)"
                                   R"("dialog_title":"儲存匯出檔案","contents":[)",
                                   kToken);
    text.reserve(text.size() + size * 4 + 4);
    for (std::size_t i = 0; i < size; ++i) text += i == 0 ? "255" : ",255";
    text += "]}}";
    const double body = static_cast<double>(text.size());

    { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts VmHWM from VmRSS
    const double before = bench::status_kib("self", "VmRSS");
    auto args = base::parse_call_json(text);
    if (!args) {
      state.SkipWithError("the call text was refused");
      break;
    }
    const auto result = bench::call_and_wait(dispatcher, "save_records_export_file", std::move(*args));
    const double peak = bench::status_kib("self", "VmHWM");
    if (!result || *result != true || std::filesystem::file_size(target) != size) {
      std::fprintf(stderr, "%s\n", result ? result->dump().c_str() : result.error().c_str());
      state.SkipWithError("the file was not written");
      break;
    }
    const double growth = (peak - before) * 1024.0;
    const double budget = body + 2.0 * static_cast<double>(size);
    state.counters["peak_growth_ratio"] = growth / budget;
    fmt::print("export save {:.1f} MiB (body {:.1f} MiB): peak growth {:.1f} MiB, budget {:.1f} MiB: {}\n",
               static_cast<double>(size) / (1 << 20), body / (1 << 20), growth / (1 << 20), budget / (1 << 20),
               growth <= budget ? "met" : "MISSED");
    std::fflush(stdout);
    std::filesystem::remove(target);
  }
}
BENCHMARK(BM_SaveExportFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
