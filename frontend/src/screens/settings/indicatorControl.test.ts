import { describe, expect, it } from "vitest";
import { deferred } from "../../shell/deferred.testing";
import { IndicatorPresses, type IndicatorControlView } from "./IndicatorControlSection";
import { failedLine, INDICATOR_ACTIONS, indicatorLabelText, notSentLine, sentLine } from "./indicatorActions";

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF.
function crc16(bytes: number[]): number {
  let crc = 0xffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

function hex(bytes: number[]): string {
  return bytes.map((byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

// A write-single-coil frame to slave 1.
function coilFrame(coil: number, on: boolean): string {
  const head = [0x01, 0x05, coil >> 8, coil & 0xff, on ? 0xff : 0x00, 0x00];
  const crc = crc16(head);
  return hex([...head, crc & 0xff, crc >> 8]);
}

describe("the front-end table of tower actions", () => {
  it("holds the twenty actions, each frame a coil write with its own CRC", () => {
    const coils: Array<[string, number, boolean]> = [
      ["紅燈亮", 1, true], ["紅燈滅", 1, false], ["黃燈亮", 2, true], ["黃燈滅", 2, false], ["綠燈亮", 3, true],
      ["綠燈滅", 3, false], ["紅燈閃爍", 6, true], ["黃燈閃爍", 7, true], ["綠燈閃爍", 8, true], ["全部關閉", 0, false],
      ["蜂鳴器開", 4, true], ["蜂鳴器關", 4, false], ["蜂鳴器閃爍", 9, true], ["紅燈閃爍 2Hz", 0x16, true],
      ["黃燈閃爍 2Hz", 0x17, true], ["綠燈閃爍 2Hz", 0x18, true], ["蜂鳴器閃爍 2Hz", 0x19, true],
      ["紅燈 + 蜂鳴器 2Hz", 0x1a, true], ["綠燈亮 + 黃燈閃爍 2Hz", 0x1b, true], ["紅燈亮 + 蜂鳴器閃爍 2Hz", 0x1c, true],
    ];
    expect([...INDICATOR_ACTIONS.keys()]).toEqual(coils.map(([label]) => label));
    for (const [label, coil, on] of coils) expect(INDICATOR_ACTIONS.get(label)?.frame, label).toBe(coilFrame(coil, on));
    expect(INDICATOR_ACTIONS.get("綠燈閃爍 2Hz")).toEqual({
      code: "GREEN_FLASH_2HZ",
      description: "綠燈閃爍 2Hz",
      frame: "01 05 00 18 FF 00 0C 3D",
    });
  });

  it("shows labels in zh-TW as they are, elsewhere by their keys, the two composites by their parts", () => {
    expect(indicatorLabelText("綠燈閃爍 2Hz", "zh-TW")).toBe("綠燈閃爍 2Hz");
    expect(indicatorLabelText("綠燈閃爍 2Hz", "en")).toBe("Green flashing 2Hz");
    expect(indicatorLabelText("紅燈亮 + 蜂鳴器閃爍 2Hz", "en")).toBe("Red on + Buzzer pulsing 2Hz");
    expect(indicatorLabelText("無此動作", "en")).toBe("無此動作");
  });

  it("words the three outcomes", () => {
    expect(sentLine("全部關閉", { code: "ALL_OFF", frame_hex: "01 05 00 00 00 00 CD CA" }, "zh-TW")).toBe(
      "已送出指示燈指令：全部關閉 (ALL_OFF) 01 05 00 00 00 00 CD CA",
    );
    expect(failedLine("全部關閉", new Error("Permission denied"), "zh-TW")).toBe(
      "指示燈指令送出失敗：全部關閉 (ALL_OFF) 01 05 00 00 00 00 CD CA，Permission denied",
    );
    expect(notSentLine("全部關閉", "en")).toBe("Not connected; indicator command not sent: Turn all off (ALL_OFF) 01 05 00 00 00 00 CD CA");
  });
});

function presses(view: Partial<IndicatorControlView> = {}) {
  const state: IndicatorControlView = {
    sessionToken: "t",
    canEdit: true,
    selectedPort: "/dev/pts/9",
    portCheck: { port: "/dev/pts/9", result: "found" },
    loadGeneration: 1,
    portGeneration: 1,
    shown: true,
    language: "zh-TW",
    ...view,
  };
  const log: string[] = [];
  const statuses: string[] = [];
  const sent: Array<{ action: string; answer: ReturnType<typeof deferred> }> = [];
  const control = new IndicatorPresses(
    () => state,
    { setStatus: (text) => statuses.push(text), log: (line) => log.push(line) },
    (_token, _port, action) => {
      const answer = deferred();
      sent.push({ action, answer });
      return answer.promise;
    },
  );
  return { control, state, log, statuses, sent };
}

describe("the hand tests", () => {
  it("with the port check missing, OK sends nothing and logs the not-sent line", async () => {
    const { control, log, statuses, sent } = presses({ portCheck: { port: "/dev/pts/9", result: "missing" } });
    await control.press("綠燈閃爍 2Hz");
    expect(sent).toEqual([]);
    expect(statuses).toEqual(["綠燈閃爍 2Hz"]);
    expect(log).toEqual(["尚未連線，未送出指示燈指令：綠燈閃爍 2Hz (GREEN_FLASH_2HZ) 01 05 00 18 FF 00 0C 3D"]);
  });

  it("a check of another port than the selected one counts as none", async () => {
    const { control, sent } = presses({ portCheck: { port: "/dev/pts/3", result: "found" } });
    await control.press("全部關閉");
    expect(sent).toEqual([]);
  });

  it("a press while a sequence waits for its first step ends the sequence and drops that step's outcome", async () => {
    const { control, log, sent } = presses();
    const sequence = control.sequence("Rehit 指示", ["黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"]);
    expect(sent.map((entry) => entry.action)).toEqual(["黃燈閃爍 2Hz"]);
    const press = control.press("紅燈 + 蜂鳴器 2Hz");
    sent[0].answer.resolve({ code: "YELLOW_FLASH_2HZ", frame_hex: "01 05 00 17 FF 00 3C 3E" });
    await sequence;
    sent[1].answer.resolve({ code: "RED_BUZZER_FLASH_2HZ", frame_hex: "01 05 00 1A FF 00 AD FD" });
    await press;
    expect(sent.map((entry) => entry.action)).toEqual(["黃燈閃爍 2Hz", "紅燈 + 蜂鳴器 2Hz"]);
    expect(log).toEqual([
      "送出結果指示：Rehit 指示",
      "已送出指示燈指令：紅燈 + 蜂鳴器 2Hz (RED_BUZZER_FLASH_2HZ) 01 05 00 1A FF 00 AD FD",
    ]);
  });

  it("a sequence left alone sends its steps one after the other; a port change drops an outcome", async () => {
    const { control, state, log, sent } = presses();
    const sequence = control.sequence("Rehit 指示", ["黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"]);
    sent[0].answer.resolve({ code: "YELLOW_FLASH_2HZ", frame_hex: "x" });
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(sent.map((entry) => entry.action)).toEqual(["黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"]);
    state.portGeneration = 2;
    sent[1].answer.reject(new Error("gone"));
    await sequence;
    expect(log).toHaveLength(2);
    expect(log[1]).toBe("已送出指示燈指令：黃燈閃爍 2Hz (YELLOW_FLASH_2HZ) x");
  });

  it("a failed port check stops a running sequence; without edit_live_targets nothing happens", async () => {
    const { control, sent } = presses();
    const sequence = control.sequence("Rehit 指示", ["黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"]);
    control.portCheckFailed();
    sent[0].answer.resolve({});
    await sequence;
    expect(sent).toHaveLength(1);

    const refused = presses({ canEdit: false });
    await refused.control.press("全部關閉");
    await refused.control.sequence("Rehit 指示", ["黃燈閃爍 2Hz"]);
    expect([refused.sent, refused.log, refused.statuses]).toEqual([[], [], []]);
  });
});
