/*
 * Builds the chart's XML by appending to one string: the title, then one scatter group per series,
 * then the axes. Small helpers append the titles, series and axes, and numeric ids tie each group
 * to its pair of axes, so the ids must be used in matching pairs. Sample times are shifted to
 * start at zero. Each series carries both a reference to sheet cells and a copy of the values, so
 * the two have to agree with what is written to the sheet.
 */
#include "export/curve_chart_part.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "export/xml_characters.h"

namespace kestrane::exporting {

namespace {

// Axis ids: any distinct numbers; the writer's own style.
constexpr int kTimeAxis = 50010001;
constexpr int kTorqueAxis = 50010002;
// The second pair is used only when there is an angle series; each axis names the other of its
// pair as the one it crosses.
constexpr int kAngleTimeAxis = 50010003;
constexpr int kAngleAxis = 50010004;

// A number as the shortest text that reads back as the same double.
std::string number_text(double value) {
  // Infinity or NaN would come out as words that are no chart numbers, so the samples must have
  // been checked as finite.
  return fmt::format("{}", value);
}

// A sheet named Day's run becomes 'Day''s run'.
std::string quoted_sheet(std::string_view sheet_name) {
  std::string quoted = "'";
  for (const char c : sheet_name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

// "'Sheet'!$A$2:$A$<n+1>" for column letter `column`.
std::string range(std::string_view sheet_name, char column, std::size_t samples) {
  // Row 1 holds the headers, so 3 samples in column A span $A$2:$A$4.
  return fmt::format("{}!${}$2:${}${}", quoted_sheet(sheet_name), column, column, samples + 1);
}

void append_rich_title(std::string& xml, std::string_view text, bool rotated) {
  xml += "<c:title><c:tx><c:rich>";
  // The rotation counts in 60000ths of a degree: -5400000 is -90 degrees, text reading upwards.
  xml += rotated ? R"(<a:bodyPr rot="-5400000" vert="horz"/>)" : "<a:bodyPr/>";
  xml += R"(<a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:rPr lang="en-US"/><a:t>)";
  xml += xml_text(text);
  xml += "</a:t></a:r></a:p></c:rich></c:tx><c:layout/></c:title>";
}

template <class Value>
void append_values(std::string& xml, std::string_view tag, const std::string& formula,
                   const std::vector<RecordsExcelChartSample>& samples, Value value) {
  // The formula is escaped because a sheet name may hold characters such as &. The cached points
  // let a reader draw the chart without first evaluating the formula.
  xml += fmt::format("<c:{}><c:numRef><c:f>{}</c:f><c:numCache><c:formatCode>General</c:formatCode>", tag,
                     xml_text(formula));
  xml += fmt::format(R"(<c:ptCount val="{}"/>)", samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    xml += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i, number_text(value(samples[i])));
  }
  xml += fmt::format("</c:numCache></c:numRef></c:{}>", tag);
}

void append_series(std::string& xml, int index, std::string_view name, std::string_view sheet_name, char y_column,
                   const RecordsExcelChartInput& chart, double first_time, bool angle) {
  xml += fmt::format(R"(<c:ser><c:idx val="{}"/><c:order val="{}"/><c:tx><c:v>{}</c:v></c:tx>)", index, index,
                     xml_text(name));
  const std::size_t n = chart.samples.size();
  // x is the time since the first sample, so times 5.0 and 5.5 become 0 and 0.5, as in column A of
  // the sheet. Both series take their x from that column.
  append_values(xml, "xVal", range(sheet_name, 'A', n), chart.samples,
                [first_time](const RecordsExcelChartSample& s) { return s.time_seconds - first_time; });
  append_values(xml, "yVal", range(sheet_name, y_column, n), chart.samples,
                [angle](const RecordsExcelChartSample& s) { return angle ? s.angle : s.torque; });
  xml += "</c:ser>";
}

// A value axis. `max` is written when given; `min_zero` writes the minimum 0.
struct Axis {
  int id = 0;
  int cross = 0;
  const char* position = "b";
  // Borrowed, like max: the string and the number pointed to must stay valid until append_axis
  // returns.
  const std::string* title = nullptr;
  bool rotated_title = false;
  bool deleted = false;
  bool gridlines = false;
  bool time = false;  // minimum 0 and "0.00"
  const double* max = nullptr;
  bool crosses_max = false;
};

// The order of the elements is fixed by the chart schema, including max before min inside
// c:scaling; a spreadsheet may reject the part if they are moved.
void append_axis(std::string& xml, const Axis& axis) {
  xml += fmt::format(R"(<c:valAx><c:axId val="{}"/><c:scaling><c:orientation val="minMax"/>)", axis.id);
  if (axis.max != nullptr) xml += fmt::format(R"(<c:max val="{}"/>)", number_text(*axis.max));
  if (axis.time) xml += R"(<c:min val="0"/>)";
  xml += "</c:scaling>";
  if (axis.deleted) xml += R"(<c:delete val="1"/>)";
  xml += fmt::format(R"(<c:axPos val="{}"/>)", axis.position);
  if (axis.gridlines) xml += "<c:majorGridlines/>";
  if (axis.title != nullptr) append_rich_title(xml, *axis.title, axis.rotated_title);
  xml += axis.time ? R"(<c:numFmt formatCode="0.00" sourceLinked="0"/>)"
                   : R"(<c:numFmt formatCode="General" sourceLinked="1"/>)";
  xml += fmt::format(R"(<c:tickLblPos val="nextTo"/><c:crossAx val="{}"/>)", axis.cross);
  xml += axis.crosses_max ? R"(<c:crosses val="max"/>)" : R"(<c:crosses val="autoZero"/>)";
  xml += R"(<c:crossBetween val="midCat"/></c:valAx>)";
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const auto noncharacter = noncharacter_at(text.substr(i))) {
      out += fmt::format("_x{:04X}_", static_cast<std::uint32_t>(*noncharacter));
      // U+FFFE and U+FFFF take three bytes in UTF-8; two are skipped here and the third by the
      // loop's own step.
      i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are parts of longer UTF-8 characters and are copied as they are; a
        // byte 0x01 becomes _x0001_.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += fmt::format("_x{:04X}_", byte);
        } else {
          out += c;
        }
      }
    }
  }
  return out;
}

std::string curve_chart_part_xml(const RecordsExcelChartInput& chart, std::string_view sheet_name) {
  // The samples must not be empty, as front and back of an empty vector are undefined. The last
  // time minus the first is the span only because the times do not decrease, which check_curve
  // makes sure of.
  const double first_time = chart.samples.front().time_seconds;
  const double span = chart.samples.back().time_seconds - first_time;
  const bool angle = chart.angle_label.has_value();
  // Only with the angle's secondary pair are the horizontal axes given the span as their maximum.
  const double* max = angle && span > 0 ? &span : nullptr;

  std::string xml;
  xml.reserve(4096 + chart.samples.size() * (angle ? 160 : 100));
  xml += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\n"
         R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
         R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<c:lang val="en-US"/><c:chart>)";
  append_rich_title(xml, chart.title, false);
  xml += R"(<c:plotArea><c:layout/><c:scatterChart><c:scatterStyle val="lineMarker"/>)";
  append_series(xml, 0, chart.torque_label, sheet_name, 'B', chart, first_time, false);
  xml += fmt::format(R"(<c:axId val="{}"/><c:axId val="{}"/></c:scatterChart>)", kTimeAxis, kTorqueAxis);
  if (chart.angle_label) {
    xml += R"(<c:scatterChart><c:scatterStyle val="lineMarker"/>)";
    append_series(xml, 1, *chart.angle_label, sheet_name, 'C', chart, first_time, true);
    xml += fmt::format(R"(<c:axId val="{}"/><c:axId val="{}"/></c:scatterChart>)", kAngleTimeAxis, kAngleAxis);
  }
  append_axis(xml, Axis{.id = kTimeAxis, .cross = kTorqueAxis, .title = &chart.time_label, .time = true, .max = max});
  append_axis(xml, Axis{.id = kTorqueAxis,
                        .cross = kTimeAxis,
                        .position = "l",
                        .title = &chart.torque_label,
                        .rotated_title = true,
                        .gridlines = true});
  if (chart.angle_label) {
    // The hidden horizontal axis gets the same minimum and maximum as the visible one, so that
    // equal times of both series stand above each other.
    append_axis(xml, Axis{.id = kAngleTimeAxis, .cross = kAngleAxis, .deleted = true, .time = true, .max = max});
    append_axis(xml, Axis{.id = kAngleAxis,
                          .cross = kAngleTimeAxis,
                          .position = "r",
                          .title = &*chart.angle_label,
                          .rotated_title = true,
                          .crosses_max = true});
  }
  xml += R"(</c:plotArea><c:legend><c:legendPos val="r"/><c:layout/></c:legend><c:plotVisOnly val="1"/></c:chart>)"
         R"(<c:printSettings><c:headerFooter/>)"
         R"(<c:pageMargins b="0.75" l="0.7" r="0.7" t="0.75" header="0.3" footer="0.3"/><c:pageSetup/>)"
         R"(</c:printSettings></c:chartSpace>)";
  return xml;
}

}  // namespace kestrane::exporting
