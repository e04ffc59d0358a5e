// The records workbook from its checked input to its bytes (build_records_workbook), against the XLSX writer
// alone writing the same cells, formats, widths, curve table and chart to a file in the same run (the reference):
// a records page of 2,000 rows of 30 cells with a 600-sample curve with angle, and the largest table, 3,906 rows of
// 256 cells. Budget: at most 1.3 times the reference.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "export/records_workbook.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

namespace fs = std::filesystem;
using kestrane::exporting::RecordsExcelChartInput;
using kestrane::exporting::RecordsExcelExportInput;

// The row count includes the heading row, so 2,000 rows mean one heading and 1,999 records. A
// sample count of 0 means no curve sheet and no chart.
struct Shape {
  std::size_t rows;
  std::size_t columns;
  std::size_t samples;
};

// Display texts as the records page sends them: dates, numbers with units, names, statuses.
RecordsExcelExportInput make_table(const Shape& shape) {
  RecordsExcelExportInput input;
  input.worksheet_name = "紀錄";
  for (std::size_t r = 0; r < shape.rows; ++r) {
    std::vector<std::string> row;
    row.reserve(shape.columns);
    for (std::size_t c = 0; c < shape.columns; ++c) {
      if (r == 0) {
        row.push_back("欄位 " + std::to_string(c));
      } else {
        // The column picks the kind of text and the row varies it, so cells differ down a column
        // but are the same in every run. For example, row 95 gives 10 + 95 % 90 = 15 in column 1,
        // hence "15.5 N·m", and "WP-95" in column 2.
        switch (c % 4) {
          case 0:
            row.push_back("2024-05-01 10:" + std::to_string(r % 60));
            break;
          case 1:
            row.push_back(std::to_string(10 + r % 90) + ".5 N·m");
            break;
          case 2:
            row.push_back("WP-" + std::to_string(r));
            break;
          default:
            row.push_back(r % 7 == 0 ? "NOK" : "OK");
        }
      }
    }
    input.rows.push_back(std::move(row));
  }
  return input;
}

std::optional<RecordsExcelChartInput> make_chart(const Shape& shape) {
  // Both benchmarks take the empty optional as a table without a curve.
  if (shape.samples == 0) return std::nullopt;
  RecordsExcelChartInput chart{"曲線", "扭力曲線", "時間 (秒)", "扭力 (N·m)", std::string("角度 (°)"), {}};
  for (std::size_t i = 0; i < shape.samples; ++i) {
    // Samples lie 0.01 s apart, and torque and angle rise linearly with time: sample 599 is at
    // 5.99 s with torque 22.97 and angle 179.7.
    const double t = 0.01 * static_cast<double>(i);
    chart.samples.push_back({t, 5.0 + t * 3.0, t * 30.0});
  }
  return chart;
}

// The shape measured: in smoke mode only 20 rows.
Shape measured(Shape shape) {
  // The minimum keeps smoke mode from enlarging a shape that has fewer than 20 rows. Columns and
  // samples stay as they are, so the chart is still exercised.
  shape.rows = kestrane::bench::measured_or_smoke(shape.rows, std::min<std::size_t>(shape.rows, 20));
  return shape;
}

fs::path scratch_file() {
  // The path is made once, so every iteration writes over the same file and main removes that one
  // file at the end. The process id keeps simultaneous runs apart.
  static const fs::path file =
      fs::temp_directory_path() / ("kestrane-workbook-bench-" + std::to_string(::getpid()) + ".xlsx");
  return file;
}

void records_workbook(benchmark::State& state, Shape shape) {
  // Table and chart are built before the loop, so their cost stays out of the measured time;
  // writer_to_file does the same.
  const RecordsExcelExportInput input = make_table(shape);
  const auto chart = make_chart(shape);
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = kestrane::exporting::build_records_workbook(input, chart);
    if (!bytes) {
      const std::string refusal =
          "refused (kind " + std::to_string(static_cast<int>(bytes.error().kind)) + ") " + bytes.error().detail;
      state.SkipWithError(refusal.c_str());
      return;
    }
    size = bytes->size();
    // Keeps the compiler from treating the finished bytes as unused and dropping work from the
    // measurement.
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// The writer alone: the same sheets, cells, formats, widths and chart, saved to a file.
void writer_to_file(benchmark::State& state, Shape shape) {
  const RecordsExcelExportInput input = make_table(shape);
  const auto chart = make_chart(shape);
  for (auto _ : state) {
    // A workbook is good for one save only, so each iteration builds a new one. It owns the
    // formats, sheets and chart made from it, and workbook_close frees them all.
    lxw_workbook* workbook = workbook_new(scratch_file().c_str());
    lxw_format* data = workbook_add_format(workbook);
    format_set_num_format(data, "@");
    lxw_format* title = workbook_add_format(workbook);
    format_set_num_format(title, "@");
    format_set_bold(title);
    format_set_border(title, LXW_BORDER_THIN);
    format_set_bg_color(title, 0xE5E5EA);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, input.worksheet_name.c_str());
    worksheet_freeze_panes(sheet, 1, 0);
    for (std::size_t r = 0; r < input.rows.size(); ++r) {
      for (std::size_t c = 0; c < input.rows[r].size(); ++c) {
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), input.rows[r][c].c_str(),
                               r == 0 ? title : data);
      }
    }
    for (std::size_t c = 0; c < shape.columns; ++c) {
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), 14, nullptr);
    }
    if (chart) {
      lxw_worksheet* curve = workbook_add_worksheet(workbook, chart->worksheet_name.c_str());
      worksheet_set_column(curve, 0, 2, 20, nullptr);
      lxw_format* number = workbook_add_format(workbook);
      format_set_num_format(number, "0.00");
      worksheet_write_string(curve, 0, 0, chart->time_label.c_str(), nullptr);
      worksheet_write_string(curve, 0, 1, chart->torque_label.c_str(), nullptr);
      // The label is dereferenced unchecked, which holds because make_chart sets it on every chart
      // it returns.
      worksheet_write_string(curve, 0, 2, chart->angle_label->c_str(), nullptr);
      for (std::size_t i = 0; i < chart->samples.size(); ++i) {
        // Row 0 holds the labels, so sample i goes to row i + 1.
        const auto row = static_cast<lxw_row_t>(i + 1);
        worksheet_write_number(curve, row, 0, chart->samples[i].time_seconds, number);
        worksheet_write_number(curve, row, 1, chart->samples[i].torque, number);
        worksheet_write_number(curve, row, 2, chart->samples[i].angle, number);
      }
      lxw_chart* drawn = workbook_add_chart(workbook, LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS);
      chart_title_set_name(drawn, chart->title.c_str());
      chart_axis_set_name(drawn->x_axis, chart->time_label.c_str());
      chart_axis_set_num_format(drawn->x_axis, "0.00");
      chart_axis_set_min(drawn->x_axis, 0);
      chart_axis_set_name(drawn->y_axis, chart->torque_label.c_str());
      // With the labels in row 0, the sample count is also the row of the last sample: 600 samples
      // fill rows 1 to 600.
      const auto last = static_cast<lxw_row_t>(chart->samples.size());
      // One series each for torque (column 1) and angle (column 2), both plotted against the times
      // in column 0. The ranges are passed as null at first and then set from row and column
      // numbers.
      for (lxw_col_t column = 1; column <= 2; ++column) {
        lxw_chart_series* series = chart_add_series(drawn, nullptr, nullptr);
        chart_series_set_categories(series, chart->worksheet_name.c_str(), 1, 0, last, 0);
        chart_series_set_values(series, chart->worksheet_name.c_str(), 1, column, last, column);
      }
      lxw_chart_options options{};
      options.x_scale = 2.0;
      // The library's default chart is 480 by 288 pixels, so these scales draw it 960 by 480.
      options.y_scale = 480.0 / 288.0;
      worksheet_insert_chart_opt(curve, 0, 4, drawn, &options);
    }
    // The file is assembled and written here, so the close has to stay inside the timed loop.
    if (workbook_close(workbook) != LXW_NO_ERROR) {
      state.SkipWithError("the writer failed");
      return;
    }
  }
}

constexpr int kIterations = 5;

// The name is part of both the registered benchmark names and the reporter's lookups, so it must
// be unique among the cases.
struct Case {
  const char* name;
  Shape shape;
};
// The second case has 3,906 x 256 = 999,936 cells, against 60,000 in the first, and no curve.
constexpr Case kCases[] = {{"2000x30+curve600", {2000, 30, 600}}, {"3906x256", {3906, 256, 0}}};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Case& c : kCases) {
    const Shape shape = measured(c.shape);
    // The shape is handed over by value, so the benchmark keeps its own copy after this loop ends.
    // Each case's reference is registered right after it.
    benchmark::RegisterBenchmark((std::string("Workbook/") + c.name).c_str(), records_workbook, shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kestrane::bench::iterations(kIterations));
    benchmark::RegisterBenchmark((std::string("WriterToFile/") + c.name).c_str(), writer_to_file, shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kestrane::bench::iterations(kIterations));
  }
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    for (const Case& c : kCases) {
      const auto ours = times.find(std::string("Workbook/") + c.name);
      const auto reference = times.find(std::string("WriterToFile/") + c.name);
      // A benchmark filter can leave out either side, in which case there is no ratio to print.
      // The last test avoids dividing by zero.
      if (ours == times.end() || reference == times.end() || reference->second <= 0) continue;
      const double ratio = ours->second / reference->second;
      // The verdict uses the unrounded ratio: 1.304 prints as 1.30 but counts as MISSED. A missed
      // budget does not change the exit code.
      std::printf("workbook %s: %.1f ms, writer to file %.1f ms, ratio %.2f, budget <= 1.3: %s\n", c.name, ours->second,
                  reference->second, ratio, ratio <= 1.3 ? "met" : "MISSED");
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error code overload does not throw, and a file that was never written, as when only the
  // Workbook cases ran, is no error.
  fs::remove(scratch_file(), ec);
  return 0;
}
