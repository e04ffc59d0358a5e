// Building the two downloads of the decoded table (67 rows): the workbook's bytes should take at most five times
// as long as the CSV text. Run with `npx vitest bench --run src/screens/settings/communication`.
import { bench, describe } from "vitest";
import { translate } from "../../../i18n";
import { registerMapCsv, registerMapWorkbook } from "./registerMapExport";
import { exportRows } from "./registerMapTexts";
import fixture from "./registerMapRows.testing.json";

const rows = exportRows(fixture.plc_binary_v2, true, "zh-TW");
if (rows.length !== 67) throw new Error(`the decoded table has ${rows.length} rows`);
const sheet = translate("communication.mapWorksheet", "zh-TW");

describe("the decoded register map's exports", () => {
  bench("CSV text", () => {
    registerMapCsv(rows);
  });
  bench("XLSX bytes", () => {
    registerMapWorkbook(sheet, rows);
  });
});
