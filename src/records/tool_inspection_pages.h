#pragma once

// The tool inspection captures as listed: every live capture newest first, and the record page of a query. Both
// read the same SELECT list through the same row reader (inspection/detail_row.h). Runs on the caller's connection
// in the caller's read transaction; nothing is written.

#include <vector>

#include "db/connection.h"
#include "inspection/detail_row.h"
#include "records/record_pages.h"
#include "records/record_query.h"

namespace kestrane::records {

// Every live capture, ordered by `captured_at` descending, then the later insert first.
db::Result<std::vector<inspection::ToolInspectionDetailRow>> list_tool_inspection_details(db::Connection& connection);

// The captures the query selects (the common filters on the capture's time, the collection's workstation and the
// capture's QC status, then the tool model, the tool type and the inspection mode), with their total before paging;
// ordered by `captured_at` alone ("asc" exactly: oldest first, else newest first), paged as every record page.
db::Result<RecordPage<inspection::ToolInspectionDetailRow>> page_tool_inspection_details(db::Connection& connection,
                                                                                         const RecordListQuery& query);

// The JSON forms: an array of row objects; {"records": [...], "total_count": n}.
base::Json tool_inspection_rows_json(const std::vector<inspection::ToolInspectionDetailRow>& rows);
base::Json tool_inspection_page_json(const RecordPage<inspection::ToolInspectionDetailRow>& page);

}  // namespace kestrane::records
