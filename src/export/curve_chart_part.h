#pragma once

// The chart part of the curve sheet (xl/charts/chart1.xml), written by us because the XLSX writer has no secondary
// axes: an XY chart with straight lines and markers (c:scatterChart, lineMarker), the torque series on the primary
// value axes and, with an angle label, a second scatter group with the angle series on a secondary pair (Y on the
// right, X deleted). Both horizontal axes show "0.00" and start at 0; with an angle label and a time span above 0
// both end at the span. Everything else keeps the writer's defaults for this chart type (legend on the right, major
// gridlines of the vertical axis, automatic colours and markers).

#include <string>
#include <string_view>

#include "export/records_workbook.h"

namespace kestrane::exporting {

// The XML of the part for `chart` (checked, at least one sample) on the sheet named `sheet_name`. The series ranges
// name the sheet quoted, its apostrophes doubled.
std::string curve_chart_part_xml(const RecordsExcelChartInput& chart, std::string_view sheet_name);

// `text` with the five XML special characters escaped, and the characters XML 1.0 cannot carry (the control
// characters but tab, line feed and carriage return; U+FFFE and U+FFFF) written as the spreadsheet's "_xHHHH_"
// escapes.
std::string xml_text(std::string_view text);

}  // namespace kestrane::exporting
