// The light tower's actions as the front-end knows them, for the hand tests of the indicator settings page: each
// label with the code the back end answers for it and the Modbus frame it writes (write single coil to slave 1,
// CRC-16/MODBUS low byte first). The back end holds the same table; the page only previews it.

import { fillText, translate, type LanguageCode } from "../../i18n";
import { describeCommandError } from "../../shell/commandClient";
import { INDICATOR_ACTION as A, INDICATOR_REHIT_SEQUENCE } from "../../shell/indicatorActionNames";

export interface IndicatorAction {
  code: string;
  description: string;
  frame: string;
}

const ACTIONS: ReadonlyArray<[label: string, code: string, frame: string]> = [
  [A.redOn, "RED_ON", "01 05 00 01 FF 00 DD FA"],
  [A.redOff, "RED_OFF", "01 05 00 01 00 00 9C 0A"],
  [A.yellowOn, "YELLOW_ON", "01 05 00 02 FF 00 2D FA"],
  [A.yellowOff, "YELLOW_OFF", "01 05 00 02 00 00 6C 0A"],
  [A.greenOn, "GREEN_ON", "01 05 00 03 FF 00 7C 3A"],
  [A.greenOff, "GREEN_OFF", "01 05 00 03 00 00 3D CA"],
  [A.redFlash, "RED_FLASH_1HZ", "01 05 00 06 FF 00 6C 3B"],
  [A.yellowFlash, "YELLOW_FLASH_1HZ", "01 05 00 07 FF 00 3D FB"],
  [A.greenFlash, "GREEN_FLASH_1HZ", "01 05 00 08 FF 00 0D F8"],
  [A.allOff, "ALL_OFF", "01 05 00 00 00 00 CD CA"],
  [A.buzzerOn, "BUZZER_ALARM", "01 05 00 04 FF 00 CD FB"],
  [A.buzzerOff, "BUZZER_SILENCE", "01 05 00 04 00 00 8C 0B"],
  [A.buzzerFlash, "BUZZER_FLASH_1HZ", "01 05 00 09 FF 00 5C 38"],
  [A.redFlash2Hz, "RED_FLASH_2HZ", "01 05 00 16 FF 00 6D FE"],
  [A.yellowFlash2Hz, "YELLOW_FLASH_2HZ", "01 05 00 17 FF 00 3C 3E"],
  [A.greenFlash2Hz, "GREEN_FLASH_2HZ", "01 05 00 18 FF 00 0C 3D"],
  [A.buzzerFlash2Hz, "BUZZER_FLASH_2HZ", "01 05 00 19 FF 00 5D FD"],
  [A.redBuzzerFlash2Hz, "RED_BUZZER_FLASH_2HZ", "01 05 00 1A FF 00 AD FD"],
  [A.greenOnYellowFlash2Hz, "GREEN_ON_YELLOW_FLASH_2HZ", "01 05 00 1B FF 00 FC 3D"],
  [A.redOnBuzzerFlash2Hz, "RED_ON_BUZZER_FLASH_2HZ", "01 05 00 1C FF 00 4D FC"],
];

// In the back end's order.
export const INDICATOR_ACTIONS: ReadonlyMap<string, IndicatorAction> = new Map(
  ACTIONS.map(([label, code, frame]) => [label, { code, description: label, frame }]),
);

const LABEL_KEYS: Readonly<Record<string, string>> = {
  [A.redOn]: "pending.indicator.024",
  [A.redOff]: "light.redOff",
  [A.yellowOn]: "pending.indicator.026",
  [A.yellowOff]: "light.yellowOff",
  [A.greenOn]: "pending.indicator.028",
  [A.greenOff]: "light.greenOff",
  [A.allOff]: "pending.indicator.030",
  [A.buzzerOn]: "light.buzzerOn",
  [A.buzzerOff]: "light.buzzerOff",
  [A.redFlash]: "pending.indicator.060",
  [A.yellowFlash]: "pending.indicator.062",
  [A.greenFlash]: "pending.indicator.063",
  [A.redFlash2Hz]: "pending.indicator.061",
  [A.yellowFlash2Hz]: "pending.indicator.050",
  [A.greenFlash2Hz]: "pending.indicator.046",
  [A.buzzerFlash]: "pending.indicator.065",
  [A.buzzerFlash2Hz]: "pending.indicator.051",
  [A.redBuzzerFlash2Hz]: "pending.indicator.048",
  [INDICATOR_REHIT_SEQUENCE]: "pending.indicator.052",
};

// The two actions named after both of their parts.
const COMPOSITES: Readonly<Record<string, readonly [string, string]>> = {
  [A.greenOnYellowFlash2Hz]: [A.greenOn, A.yellowFlash2Hz],
  [A.redOnBuzzerFlash2Hz]: [A.redOn, A.buzzerFlash2Hz],
};

// A label as the operator reads it: its key's text (each zh-TW text is the label itself); a label without a key is
// shown as it stands.
export function indicatorLabelText(label: string, language: LanguageCode): string {
  if (Object.hasOwn(COMPOSITES, label)) {
    return COMPOSITES[label].map((part) => indicatorLabelText(part, language)).join(" + ");
  }
  return Object.hasOwn(LABEL_KEYS, label) ? translate(LABEL_KEYS[label], language) : label;
}

function failureText(error: unknown, language: LanguageCode): string {
  return describeCommandError(error, language);
}

// The log lines of a hand test.
export function notSentLine(label: string, language: LanguageCode): string {
  const action = INDICATOR_ACTIONS.get(label);
  return fillText(translate("pending.indicator.006", language), {
    "command.description": indicatorLabelText(label, language),
    "command.code": action?.code ?? "",
    "command.frame": action?.frame ?? "",
  });
}

export function sentLine(label: string, result: { code?: unknown; frame_hex?: unknown }, language: LanguageCode): string {
  return fillText(translate("pending.indicator.021", language), {
    "result.description": indicatorLabelText(label, language),
    "result.code": String(result.code ?? ""),
    "result.frame_hex": String(result.frame_hex ?? ""),
  });
}

export function failedLine(label: string, error: unknown, language: LanguageCode): string {
  const action = INDICATOR_ACTIONS.get(label);
  return fillText(translate("pending.indicator.022", language), {
    "preview.description": indicatorLabelText(label, language),
    "preview.code": action?.code ?? "",
    "preview.frame": action?.frame ?? "",
    "error instanceof Error ? error.message : String(error)": failureText(error, language),
  });
}

export function sequenceLine(label: string, language: LanguageCode): string {
  return fillText(translate("pending.indicator.023", language), { label: indicatorLabelText(label, language) });
}
