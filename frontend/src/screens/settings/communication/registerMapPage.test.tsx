import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { RegisterMapPage } from "./RegisterMapPage";
import type { RegisterMapRow } from "./registerMapDescription";
import fixture from "./registerMapRows.testing.json";

const V2: readonly RegisterMapRow[] = fixture.plc_binary_v2;
const V1: readonly RegisterMapRow[] = fixture.plc_binary_v1;

const count = (html: string, pattern: RegExp) => html.match(pattern)?.length ?? 0;
const group = (html: string, name: string) => html.slice(html.indexOf(`data-group="${name}"`)).split("</tbody>")[0];

describe("the register map page", () => {
  it("shows the v2 rows decoded: two groups of 41 and 18 rows, each cell labelled by its heading", () => {
    const html = renderToStaticMarkup(<RegisterMapPage rows={V2} language="zh-TW" />);
    expect(html).toContain('data-view="decoded"');
    expect(count(group(html, "input"), /<tr data-tag=/g)).toBe(41);
    expect(count(group(html, "holding"), /<tr data-tag=/g)).toBe(18);
    expect(html).toContain("量測與狀態 · 唯讀（3xxxx）");
    expect(html).toContain("命令與回覆（4xxxx；權限依各列）");
    expect(count(html, /<td data-label="倍率">/g)).toBe(59);
    expect(html).toContain('<td data-label="位址">30007–30008</td>');
    // The example box starts closed on Torque.Live, and the platform notes follow the table.
    expect(html).toMatch(/<details class="register-map-example"><summary>位址與數值換算範例<\/summary>/);
    expect(html).toContain('<dd data-example="offset">30031 - 30001 = 30 (0x001E)</dd>');
    expect(html).toContain("平台差異與限制");
    expect(count(html, /<li>D[1-4] — /g)).toBe(4);
    expect(html).toContain("匯出 CSV");
    expect(html).toContain("匯出 Excel");
  });

  it("shows other rows plainly: two tables, labels with their tags muted, the notes of the language", () => {
    const html = renderToStaticMarkup(<RegisterMapPage rows={V1} language="en" />);
    expect(html).toContain('data-view="plain"');
    expect(html).not.toContain("<details");
    expect(html).toContain("Read-only measurement result data — Input registers 3xxxx (FC04)");
    expect(count(html, /<tr data-tag=/g)).toBe(V1.length);
    expect(html).toContain('<span class="register-map-tag"> (Protocol.Magic)</span>');
    // A tag without a label stands alone, with a dash for its note.
    expect(html).toMatch(/<tr data-tag="Protocol.Version"><td>Protocol.Version<\/td>.*?<td>-<\/td><\/tr>/);
  });

  it("shows one empty-map row in each table when there are no rows", () => {
    const html = renderToStaticMarkup(<RegisterMapPage rows={[]} language="zh-TW" />);
    expect(count(html, /<td colSpan="6">尚未載入資料位址對應表<\/td>/g)).toBe(2);
  });
});
