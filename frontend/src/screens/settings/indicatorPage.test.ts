import { describe, expect, it } from "vitest";
import { INDICATOR_ACTION as A, INDICATOR_REHIT_SEQUENCE } from "../../shell/indicatorActionNames";
import { deferred } from "../../shell/deferred.testing";
import { portStatusText } from "./IndicatorSettingsPage";
import { IndicatorPageModel, operationText, type IndicatorServices } from "./indicatorPageModel";

const TOWER = "/dev/ttyUSB-tower";

// A page over scripted services: the port list answers `present` at once unless a test holds the answer back, the
// settings answer the stored port, every command waits for the test to answer it.
function page(options: { stored?: string; canEdit?: boolean; present?: string[] } = {}) {
  let present = options.present ?? [TOWER];
  const lists: Array<ReturnType<typeof deferred>> = [];
  let holdLists = false;
  const sent: Array<{ action: string; answer: ReturnType<typeof deferred> }> = [];
  const saved: string[] = [];
  let clock = 1_000;
  const services: IndicatorServices = {
    getSettings: async () => ({ port_name: options.stored ?? TOWER }),
    saveSettings: async (_token, port) => (saved.push(port), { port_name: port }),
    listPorts: () => {
      if (!holdLists) return Promise.resolve([...present]);
      const answer = deferred();
      lists.push(answer);
      return answer.promise;
    },
    send: (_token, _port, action) => {
      const answer = deferred();
      sent.push({ action, answer });
      return answer.promise;
    },
    now: () => (clock += 10),
    notice: () => {},
  };
  const model = new IndicatorPageModel(services);
  const texts = () => model.getState().log.map((entry) => entry.text);
  return {
    model,
    sent,
    saved,
    lists,
    texts,
    hold: (on: boolean) => (holdLists = on),
    plug: (ports: string[]) => (present = ports),
    open: () => model.open({ sessionToken: "t", canEdit: options.canEdit ?? true, language: "zh-TW" }),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the indicator page", () => {
  it("loads the stored port, checks it silently and logs the outcome after the opening entry", async () => {
    const p = page({ present: ["/dev/ttyS0", TOWER] });
    expect(p.model.getState().ports).toEqual(["COM3", "COM1"]);
    await p.open();
    await settle();
    const state = p.model.getState();
    expect(state.port).toBe(TOWER);
    expect(state.ports).toEqual([TOWER, "/dev/ttyS0"]);
    expect(p.texts()).toEqual([`已偵測到 ${TOWER}`, `已載入指示燈設定：${TOWER}`, "請選擇要檢查的通訊埠"]);
    expect(state.log.map((entry) => entry.id)).toEqual([3, 2, 1]);
    expect(state.log[2].time).toBeNull();
    expect(state.log[0].time).not.toBeNull();
    expect(portStatusText(state, "zh-TW")).toBe(`已偵測到 ${TOWER}`);
  });

  it("without the capability shows the stored port and checks nothing; an empty stored port empties the list", async () => {
    const p = page({ canEdit: false });
    let listed = 0;
    const original = p.model.silentCheck.bind(p.model);
    p.model.silentCheck = (logPorts?: boolean) => (listed++, original(logPorts));
    await p.open();
    await settle();
    expect(p.model.getState().port).toBe(TOWER);
    expect(listed).toBe(0);
    expect(p.model.watching).toBe(false);
    await p.model.checkPort();
    await p.model.refreshPorts();
    expect(p.texts()).toEqual([`已載入指示燈設定：${TOWER}`, "請選擇要檢查的通訊埠"]);

    const empty = page({ stored: "" });
    empty.hold(true);
    await empty.open();
    await settle();
    expect(empty.model.getState().ports).toEqual([]);
    expect(empty.texts()[0]).toBe("已載入指示燈設定：尚未選擇");
    expect(portStatusText(empty.model.getState(), "zh-TW")).toBe("尚未選擇");
    // The check after the load fills the list, and with no port chosen logs no check text.
    empty.lists[0].resolve(["/dev/a", "/dev/b"]);
    await settle();
    expect(empty.model.getState().ports).toEqual(["/dev/a", "/dev/b"]);
    expect(empty.texts()).toHaveLength(2);
  });

  it("logs a missing port once over several ticks, and its return once", async () => {
    const p = page();
    await p.open();
    await settle();
    p.plug([]);
    for (let tick = 0; tick < 4; tick += 1) await p.model.silentCheck();
    p.plug([TOWER]);
    for (let tick = 0; tick < 3; tick += 1) await p.model.silentCheck();
    expect(p.texts().slice(0, 3)).toEqual([`已偵測到 ${TOWER}`, `找不到 ${TOWER}`, `已偵測到 ${TOWER}`]);
    expect(p.texts()).toHaveLength(5);
  });

  it("runs no background check while one is still running; the refresh then only adds its line", async () => {
    const p = page();
    await p.open();
    await settle();
    p.hold(true);
    const running = p.model.silentCheck();
    await p.model.silentCheck();
    await p.model.refreshPorts();
    expect(p.lists).toHaveLength(1);
    expect(p.texts()[0]).toBe("正在掃描指示燈 COM 通訊埠");
    p.lists[0].resolve(["/dev/other"]);
    await running;
    expect(p.texts()[0]).toBe(`找不到 ${TOWER}`);
    p.hold(false);
    p.plug([]);
    await p.model.refreshPorts();
    expect(p.texts().slice(0, 2)).toEqual(["未偵測到可用 COM 通訊埠", "正在掃描指示燈 COM 通訊埠"]);
    p.plug(["/dev/a", TOWER]);
    await p.model.refreshPorts();
    expect(p.texts()[0]).toBe("偵測到可選 COM：/dev/a, " + TOWER);
  });

  it("voids a check under way when another port is chosen, and checks the new one next", async () => {
    const p = page({ present: [TOWER, "/dev/b"] });
    await p.open();
    await settle();
    p.hold(true);
    const stale = p.model.silentCheck();
    p.model.choosePort("/dev/b");
    p.lists[0].resolve([TOWER]);
    await stale;
    expect(p.model.getState().check).toBeNull();
    p.hold(false);
    await p.model.silentCheck();
    expect(p.model.getState().check).toEqual({ port: "/dev/b", result: "found" });
    expect(p.texts()[0]).toBe("已偵測到 /dev/b");
  });

  it("logs an unreadable port list once until the result changes", async () => {
    const p = page();
    await p.open();
    await settle();
    p.hold(true);
    for (let tick = 0; tick < 3; tick += 1) {
      const check = p.model.silentCheck();
      p.lists[tick].reject("port listing unavailable");
      await check;
    }
    expect(p.texts().filter((text) => text.startsWith("無法檢查通訊埠"))).toEqual(["無法檢查通訊埠: port listing unavailable"]);
    expect(p.model.getState().check?.result).toBe("error");
  });

  it("sends nothing while the port is missing and logs the frame as not sent", async () => {
    const p = page({ present: [] });
    await p.open();
    await settle();
    await p.model.presses.press(A.greenFlash2Hz);
    expect(p.sent).toHaveLength(0);
    expect(p.texts()[0]).toBe("尚未連線，未送出指示燈指令：綠燈閃爍 2Hz (GREEN_FLASH_2HZ) 01 05 00 18 FF 00 0C 3D");
    expect(p.model.getState().operation).toBe(A.greenFlash2Hz);
  });

  it("flips a lamp toggle at once, whether its command goes out or not", async () => {
    const p = page({ present: [] });
    await p.open();
    await settle();
    await p.model.toggleLamp("red");
    expect(p.model.getState().lamps.red).toBe(true);
    await p.model.toggleLamp("red");
    expect(p.model.getState().lamps.red).toBe(false);
    expect(p.texts().slice(0, 2)).toEqual([
      "尚未連線，未送出指示燈指令：紅燈滅 (RED_OFF) 01 05 00 01 00 00 9C 0A",
      "尚未連線，未送出指示燈指令：紅燈亮 (RED_ON) 01 05 00 01 FF 00 DD FA",
    ]);
    p.plug([TOWER]);
    await p.model.checkPort();
    const toggled = p.model.toggleLamp("green");
    expect(p.model.getState().lamps.green).toBe(true);
    expect(p.sent.map((one) => one.action)).toEqual([A.greenOn]);
    p.sent[0].answer.reject(new Error("write failed"));
    await toggled;
    expect(p.model.getState().lamps.green).toBe(true);
    expect(p.texts()[0]).toBe("指示燈指令送出失敗：綠燈亮 (GREEN_ON) 01 05 00 03 FF 00 7C 3A，write failed");
    const yellow = p.model.toggleLamp("yellow");
    p.sent[1].answer.resolve({ code: "YELLOW_ON", frame_hex: "01 05 00 02 FF 00 2D FA" });
    await yellow;
    expect(p.model.getState().lamps).toEqual({ red: false, yellow: true, green: true });
    const off = p.model.allOff();
    expect(p.model.getState().lamps).toEqual({ red: false, yellow: false, green: false });
    p.sent[2].answer.resolve({ code: "ALL_OFF", frame_hex: "01 05 00 00 00 00 CD CA" });
    await off;
    expect(p.texts()[0]).toBe("已送出指示燈指令：全部關閉 (ALL_OFF) 01 05 00 00 00 00 CD CA");
  });

  it.each([
    ["a new press", async (p: ReturnType<typeof page>) => void p.model.presses.press(A.redBuzzerFlash2Hz)],
    ["a missing port", async (p: ReturnType<typeof page>) => (p.plug([]), p.model.silentCheck())],
  ])("stops a Rehit before its second command on %s", async (_, interrupt) => {
    const p = page();
    await p.open();
    await settle();
    const rehit = p.model.presses.sequence(INDICATOR_REHIT_SEQUENCE, [A.yellowFlash2Hz, A.buzzerFlash2Hz]);
    expect(p.sent.map((one) => one.action)).toEqual([A.yellowFlash2Hz]);
    await interrupt(p);
    p.sent[0].answer.resolve({ code: "YELLOW_FLASH_2HZ", frame_hex: "01 05 00 17 FF 00 3C 3E" });
    await rehit;
    expect(p.sent.map((one) => one.action)).not.toContain(A.buzzerFlash2Hz);
    expect(p.texts()).toContain("送出結果指示：Rehit 指示");
  });

  it("sends the Rehit's two commands in order when left alone", async () => {
    const p = page();
    await p.open();
    await settle();
    const rehit = p.model.presses.sequence(INDICATOR_REHIT_SEQUENCE, [A.yellowFlash2Hz, A.buzzerFlash2Hz]);
    p.sent[0].answer.resolve({ code: "YELLOW_FLASH_2HZ", frame_hex: "01 05 00 17 FF 00 3C 3E" });
    await settle();
    p.sent[1].answer.resolve({ code: "BUZZER_FLASH_2HZ", frame_hex: "01 05 00 19 FF 00 5D FD" });
    await rehit;
    expect(p.sent.map((one) => one.action)).toEqual([A.yellowFlash2Hz, A.buzzerFlash2Hz]);
  });

  it("logs an unknown name unchanged and never sends it", async () => {
    const p = page();
    await p.open();
    await settle();
    await p.model.presses.press("紫燈亮");
    expect(p.sent).toHaveLength(0);
    expect(p.texts()[0]).toBe("尚未連線，未送出指示燈指令：紫燈亮 () ");
    expect(operationText("紫燈亮", "en")).toBe("紫燈亮");
    expect(operationText("待命", "zh-TW")).toBe("待命");
  });

  it("keeps the newest twenty entries: the twenty-first drops the oldest", async () => {
    const p = page({ present: [] });
    await p.open();
    await settle();
    // Open: three entries (the opening one, loaded, missing); 18 more make 21.
    for (let press = 0; press < 18; press += 1) await p.model.presses.press(A.redOn);
    const log = p.model.getState().log;
    expect(log).toHaveLength(20);
    expect(log.map((entry) => entry.id)).toEqual(Array.from({ length: 20 }, (_, index) => 21 - index));
    expect(log.some((entry) => entry.time === null)).toBe(false);
  });

  it("saves the chosen port as its new baseline and ignores the answers of a page that has gone", async () => {
    const p = page({ present: [TOWER, "/dev/b"] });
    await p.open();
    await settle();
    p.model.choosePort("/dev/b");
    await p.model.save();
    expect(p.saved).toEqual(["/dev/b"]);
    expect(p.model.getState().port).toBe("/dev/b");
    expect(p.texts()[0]).toBe("指示燈設定已儲存：/dev/b");
    p.hold(true);
    const check = p.model.silentCheck();
    p.model.close();
    p.lists[0].resolve([]);
    await check;
    expect(p.texts()[0]).toBe("指示燈設定已儲存：/dev/b");
  });
});
