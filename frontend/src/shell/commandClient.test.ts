/// <reference types="vite/client" />
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import { LANGUAGE_STORAGE_KEY, SUPPORTED_LANGUAGES, translate, type LanguageCode } from "../i18n";
import { COMMAND_ERROR_CODES } from "./generated/backendTables";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const {
  AppCommandError,
  commandErrorTextKeys,
  describeCommandError,
  describeRfError,
  invokeCommand,
  isRfNotConnectedError,
  normalizeBatchRecipe,
  omitSetupCompleted,
  readWorkRuntime,
  showConfirmDialog,
  withDoubleForceNames,
  withTorqueMultiplierNames,
} = await import("./commandClient");

function useLanguage(language: LanguageCode) {
  installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: language } });
}

beforeEach(() => {
  invoke.mockReset();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invokeCommand", () => {
  it("hands the name and the argument object over unchanged and resolves with the answer", async () => {
    const args = { sessionToken: "t", input: { a: 1 } };
    invoke.mockResolvedValue({ ok: true });
    await expect(invokeCommand("save_user", args)).resolves.toEqual({ ok: true });
    expect(invoke).toHaveBeenCalledWith("save_user", args);
    expect(invoke.mock.calls[0][1]).toBe(args);
  });

  it("turns a command error object into an AppCommandError", async () => {
    invoke.mockRejectedValue({ code: "forbidden", message: "目前使用者權限不足。", retryable: false });
    const error = await invokeCommand("list_users", {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppCommandError);
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({
      name: "AppCommandError",
      code: "forbidden",
      message: "目前使用者權限不足。",
      retryable: false,
    });
    expect(Object.keys(error as object)).toEqual(["code", "retryable"]);
    expect(Object.getOwnPropertyNames(error as object).filter((key) => key !== "stack")).toEqual([
      "message",
      "code",
      "retryable",
    ]);
    expect(String(error)).toBe("AppCommandError: 目前使用者權限不足。");
  });

  it("passes the shell's own errors and texts on unchanged", async () => {
    const shellError = new Error("the shell bridge answered 403");
    invoke.mockRejectedValueOnce(shellError).mockRejectedValueOnce("command not allowed");
    await expect(invokeCommand("x", {})).rejects.toBe(shellError);
    await expect(invokeCommand("x", {})).rejects.toBe("command not allowed");
  });

  const oddFailures: Array<[string, unknown]> = [
    ["a number", 42],
    ["null", null],
    ["an object without retryable", { code: "forbidden", message: "m" }],
    ["an object with a numeric code", { code: 3, message: "m", retryable: true }],
  ];
  it.each(oddFailures)("turns %s into the generic error of the current language", async (_label, failure) => {
    useLanguage("en");
    invoke.mockRejectedValue(failure);
    const english = await invokeCommand("x", {}).catch((e: unknown) => e);
    expect(english).toBeInstanceOf(Error);
    expect(english).not.toBeInstanceOf(AppCommandError);
    expect((english as Error).message).toBe("Unable to complete the operation.");
    useLanguage("zh-TW");
    await expect(invokeCommand("x", {})).rejects.toThrow("無法完成操作。");
  });
});

describe("describeCommandError", () => {
  const busyChinese = { code: "device_busy", message: "裝置忙碌中", retryable: true };
  const busyEnglish = { code: "device_busy", message: "Port COM3 is busy", retryable: true };
  const cases: Array<[label: string, error: unknown, language: LanguageCode | undefined, fallback: string | undefined, expected: string]> = [
    ["session_expired in English", { code: "session_expired", message: "x", retryable: false }, "en", undefined, "Your session has expired. Please sign in again."],
    ["session_expired in zh-TW", { code: "session_expired", message: "x", retryable: false }, "zh-TW", "fb", "工作階段已過期，請重新登入。"],
    ["invalid_credentials in English", { code: "invalid_credentials", message: "用戶名或密碼錯誤", retryable: false }, "en", undefined, "Incorrect username or password"],
    ["an _unavailable code never shows the back end's message", { code: "device_unavailable", message: "RF dongle exploded", retryable: true }, "en", "fb", "Unable to complete the operation."],
    ["a placeholder stays unfilled", { code: "modbus_unavailable", message: "x", retryable: true }, "en", undefined, "Unable to load ${protocol} server status."],
    ["sync_unavailable in zh-TW", { code: "sync_unavailable", message: "x", retryable: true }, "zh-TW", undefined, "無法執行同步。"],
    ["realtime_subscriber_forbidden", { code: "realtime_subscriber_forbidden", message: "x", retryable: false }, "en", undefined, "You do not have permission to perform this operation."],
    ["Chinese message, English, fallback", busyChinese, "en", "Could not start", "Could not start"],
    ["Chinese message, English, no fallback", busyChinese, "en", undefined, "Unable to complete the operation."],
    ["Chinese message, zh-TW", busyChinese, "zh-TW", "fb", "裝置忙碌中"],
    ["English message, English", busyEnglish, "en", "fb", "Port COM3 is busy"],
    ["English message, zh-TW", busyEnglish, "zh-TW", "fb", "Port COM3 is busy"],
    ["a CJK extension A ideograph counts as Chinese", { code: "other", message: "\u3400", retryable: false }, "en", "fb", "fb"],
    ["kana alone is no Chinese ideograph", { code: "other", message: "テスト", retryable: false }, "en", "fb", "テスト"],
    ["an AppCommandError", new AppCommandError(busyChinese), "en", "fb", "fb"],
    ["a text without fallback", "port vanished", "en", undefined, "port vanished"],
    ["a text with fallback", "port vanished", "en", "fb", "fb"],
    ["an error without fallback", new Error("boom"), "en", undefined, "boom"],
    ["an error with fallback", new Error("boom"), "en", "fb", "fb"],
    ["a number", 7, "en", undefined, "7"],
    ["null", null, "en", undefined, "null"],
  ];
  it.each(cases)("%s", (_label, error, language, fallback, expected) => {
    expect(describeCommandError(error, language, fallback)).toBe(expected);
  });

  it("uses the current language when none is given", () => {
    useLanguage("en");
    expect(describeCommandError(busyChinese)).toBe("Unable to complete the operation.");
    useLanguage("zh-TW");
    expect(describeCommandError(busyChinese)).toBe("裝置忙碌中");
  });

  it("shows every mapped code's text in every language, with the zh-TW fallback rules of the lookup", () => {
    for (const language of SUPPORTED_LANGUAGES) {
      for (const [code, key] of Object.entries(commandErrorTextKeys)) {
        const text = describeCommandError({ code, message: "後端訊息", retryable: false }, language);
        expect(text, `${code} in ${language}`).toBe(translate(key, language));
        expect(text).not.toBe("後端訊息");
      }
    }
  });

  it("maps every code of the back end's command errors that ends in _unavailable", () => {
    // The back end's table of command error codes (generated from the C++ table) is the one list of codes.
    const backEnd = COMMAND_ERROR_CODES.filter((code) => code.endsWith("_unavailable"));
    expect(backEnd.length).toBeGreaterThan(0);
    for (const code of backEnd) expect(Object.keys(commandErrorTextKeys), code).toContain(code);
  });
});

describe("RF receiver errors", () => {
  // The code decides; no wording of a message or a text does.
  const notConnected: Array<[unknown, boolean]> = [
    [{ code: "device_not_connected" }, true],
    [{ code: "device_timeout", message: "x" }, false],
    [new AppCommandError({ code: "device_not_connected", message: "請先連線 RF 接收器，再開始工作。", retryable: true }), true],
    [new AppCommandError({ code: "device_not_connected", message: "RF 接收器已中斷，請重新偵測後再開始工作。", retryable: true }), true],
    [{ code: "device_not_found", message: "請先連線 RF 接收器。", retryable: true }, false],
    ["Failed: No Serial Port available", false],
    [new Error("RF connection is disconnected"), false],
    ["請先連線 RF 接收器", false],
    ["something else", false],
    [null, false],
    [42, false],
  ];
  it.each(notConnected)("%j is an RF not-connected error: %s", (error, expected) => {
    expect(isRfNotConnectedError(error)).toBe(expected);
  });

  const timeoutEnglish = new AppCommandError({ code: "device_timeout", message: "read timeout on COM3", retryable: true });
  const timeoutChinese = new AppCommandError({ code: "device_timeout", message: "讀取逾時", retryable: true });
  const notConnectedError = new AppCommandError({
    code: "device_not_connected",
    message: "RF 接收器已中斷，請重新偵測後再開始工作。",
    retryable: true,
  });
  const notFoundError = { code: "device_not_found", message: "找不到可用的 RF 接收器 COM 通訊埠。", retryable: true };
  const busyError = new AppCommandError({
    code: "device_busy",
    message: "RF 接收器 /dev/pts/3 尚未偵測或已被占用。",
    retryable: true,
  });
  const cases: Array<[label: string, error: unknown, language: LanguageCode, expected: string]> = [
    ["English timeout in English", timeoutEnglish, "en", "read timeout on COM3"],
    ["English timeout in zh-TW", timeoutEnglish, "zh-TW", "read timeout on COM3"],
    ["Chinese timeout in zh-TW", timeoutChinese, "zh-TW", "讀取逾時"],
    ["Chinese timeout in English", timeoutChinese, "en", "RF 接收器回應逾時，請重新偵測或確認工具已開機。"],
    ["not connected in English", notConnectedError, "en", "RF 接收器尚未開啟，請先重新偵測並連線 RF 接收器。"],
    ["not connected in zh-TW", notConnectedError, "zh-TW", "RF 接收器已中斷，請重新偵測後再開始工作。"],
    ["not found in English", notFoundError, "en", "找不到 RF 接收器，請確認接收器已插入且未被其他程式占用。"],
    ["another code with a Chinese message in English", busyError, "en", "RF 接收器 /dev/pts/3 尚未偵測或已被占用。"],
    ["a text that says not connected is no code", "no serial port", "en", "caller's fallback"],
    ["a text that says not found is no code", "RF dongle not found", "en", "caller's fallback"],
    ["a Chinese text that speaks of a timeout is no code", "讀取逾時", "en", "讀取逾時"],
    ["a Chinese text", "感測器未回應", "en", "感測器未回應"],
    ["anything else", "odd", "en", "caller's fallback"],
    ["an _unavailable code keeps its own text", { code: "device_unavailable", message: "timeout", retryable: true }, "en", "Unable to complete the operation."],
  ];
  it.each(cases)("%s", (_label, error, language, expected) => {
    useLanguage(language);
    expect(describeRfError(error, "caller's fallback")).toBe(expected);
  });
});

describe("showConfirmDialog", () => {
  const answers: Array<[unknown, boolean]> = [
    ["Delete", true],
    ["Cancel", false],
    ["delete", false],
    [null, false],
    [true, false],
  ];
  it.each(answers)("answer %j confirms: %s", async (answer, expected) => {
    invoke.mockResolvedValue(answer);
    await expect(showConfirmDialog("Delete it?", "Delete", "Cancel")).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|message", {
      message: "Delete it?",
      kind: "warning",
      buttons: { OkCancelCustom: ["Delete", "Cancel"] },
    });
  });

  it("rejects when the dialog fails", async () => {
    invoke.mockRejectedValue({ code: "forbidden", message: "m", retryable: false });
    await expect(showConfirmDialog("m", "OK", "Cancel")).rejects.toBeInstanceOf(AppCommandError);
  });
});

describe("field adapters", () => {
  it("omitSetupCompleted drops only that field and copies", () => {
    const profile = { name: "p", setup_completed: true, target: 5 };
    expect(omitSetupCompleted(profile)).toEqual({ name: "p", target: 5 });
    expect(profile.setup_completed).toBe(true);
  });

  const toMultiplier: Array<[Record<string, unknown>, Record<string, unknown>]> = [
    [
      { id: 1, double_force_enabled: true, double_force_ratio: 2, torque_multiplier_ratio: 3 },
      { id: 1, torque_multiplier_enabled: true, torque_multiplier_ratio: 3, torque_multiplier_stage: null },
    ],
    [{}, { torque_multiplier_enabled: false, torque_multiplier_ratio: 1, torque_multiplier_stage: null }],
    [
      { torque_multiplier_enabled: null, double_force_enabled: false, double_force_stage: "final" },
      { torque_multiplier_enabled: false, torque_multiplier_ratio: 1, torque_multiplier_stage: "final" },
    ],
  ];
  it.each(toMultiplier)("withTorqueMultiplierNames(%j)", (step, expected) => {
    expect(withTorqueMultiplierNames(step)).toEqual(expected);
  });

  const toDoubleForce: Array<[Record<string, unknown>, Record<string, unknown>]> = [
    [{}, { double_force_enabled: false, double_force_ratio: 1, double_force_stage: null }],
    [
      { torque_multiplier_enabled: true, torque_multiplier_ratio: 2, double_force_ratio: 9, double_force_stage: "x" },
      { double_force_enabled: true, double_force_ratio: 2, double_force_stage: null },
    ],
  ];
  it.each(toDoubleForce)("withDoubleForceNames(%j)", (step, expected) => {
    expect(withDoubleForceNames(step)).toEqual(expected);
  });

  it("normalizeBatchRecipe leaves incomplete recipes alone and renames steps and the active step", () => {
    expect(normalizeBatchRecipe(null)).toBeNull();
    expect(normalizeBatchRecipe(undefined)).toBeUndefined();
    const withoutProgress = { steps: [{ double_force_ratio: 2 }] };
    expect(normalizeBatchRecipe(withoutProgress)).toBe(withoutProgress);
    const withoutSteps = { progress: {} };
    expect(normalizeBatchRecipe(withoutSteps)).toBe(withoutSteps);

    const recipe = {
      name: "r",
      steps: [{ double_force_ratio: 2 }],
      progress: { done: 1, active_step: { double_force_enabled: true } },
    };
    expect(normalizeBatchRecipe(recipe)).toEqual({
      name: "r",
      steps: [{ torque_multiplier_enabled: false, torque_multiplier_ratio: 2, torque_multiplier_stage: null }],
      progress: {
        done: 1,
        active_step: { torque_multiplier_enabled: true, torque_multiplier_ratio: 1, torque_multiplier_stage: null },
      },
    });
    expect(normalizeBatchRecipe({ steps: [], progress: { done: 0 } })).toEqual({
      steps: [],
      progress: { done: 0, active_step: null },
    });
  });
});

describe("readWorkRuntime", () => {
  it("sends the scope's mode and combination, null when there is none", async () => {
    invoke.mockResolvedValue(null);
    await readWorkRuntime("tok", { mode: "batch_job", combinationId: "c1" }, "recipe");
    await readWorkRuntime("tok", { mode: "torque_angle" }, "sensors");
    expect(invoke.mock.calls).toEqual([
      ["read_work_runtime", { sessionToken: "tok", mode: "batch_job", read: "recipe", combinationId: "c1" }],
      ["read_work_runtime", { sessionToken: "tok", mode: "torque_angle", read: "sensors", combinationId: null }],
    ]);
  });
});
