// The light control section of the indicator settings page: hand tests of the light tower and the reference table of
// its frames. The page owns the port, its check, the status text and the log; the section is driven by them.

import { useEffect, useRef, useState } from "react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { sendIndicatorCommand } from "../../shell/commands";
import { INDICATOR_ACTION as A, INDICATOR_REHIT_SEQUENCE } from "../../shell/indicatorActionNames";
import {
  failedLine,
  INDICATOR_ACTIONS,
  indicatorLabelText,
  notSentLine,
  sentLine,
  sequenceLine,
} from "./indicatorActions";

export type PortCheckResult = "found" | "missing" | "error";

export interface IndicatorControlView {
  sessionToken: string;
  canEdit: boolean;
  selectedPort: string;
  // The page's last check of a port, none until one has run for the current selection.
  portCheck: { port: string; result: PortCheckResult } | null;
  loadGeneration: number;
  portGeneration: number;
  // False once the page has gone.
  shown: boolean;
  language: LanguageCode;
}

export interface IndicatorControlReports {
  setStatus(text: string): void;
  log(line: string): void;
}

export type IndicatorSender = (sessionToken: string, portName: string, action: string) => Promise<unknown>;

// The presses of the section. Every single press, every started sequence and every failed or missing port check
// raises the press generation, so a running sequence stops at its next step and its outcome is not logged.
export class IndicatorPresses {
  #generation = 0;
  readonly #view: () => IndicatorControlView;
  readonly #reports: IndicatorControlReports;
  readonly #send: IndicatorSender;

  constructor(view: () => IndicatorControlView, reports: IndicatorControlReports, send: IndicatorSender = sendIndicatorCommand) {
    this.#view = view;
    this.#reports = reports;
    this.#send = send;
  }

  // A port check found the selected port missing or failed.
  portCheckFailed(): void {
    this.#generation += 1;
  }

  async press(label: string): Promise<void> {
    if (!this.#view().canEdit) return;
    this.#generation += 1;
    await this.#sendOne(label, null);
  }

  async sequence(label: string, labels: readonly string[]): Promise<void> {
    const start = this.#view();
    if (!start.canEdit) return;
    const { loadGeneration, portGeneration } = start;
    const generation = ++this.#generation;
    this.#reports.setStatus(label);
    this.#reports.log(sequenceLine(label, start.language));
    for (const step of labels) {
      const now = this.#view();
      const moved =
        !now.shown ||
        now.loadGeneration !== loadGeneration ||
        now.portGeneration !== portGeneration ||
        generation !== this.#generation;
      if (moved) return;
      await this.#sendOne(step, generation);
    }
  }

  async #sendOne(label: string, sequence: number | null): Promise<void> {
    const at = this.#view();
    if (!at.canEdit) return;
    if (sequence !== null && sequence !== this.#generation) return;
    const { loadGeneration, portGeneration } = at;
    const current = () => {
      const now = this.#view();
      return (
        now.shown &&
        now.loadGeneration === loadGeneration &&
        now.portGeneration === portGeneration &&
        (sequence === null || sequence === this.#generation)
      );
    };
    const found = at.portCheck !== null && at.portCheck.port === at.selectedPort && at.portCheck.result === "found";
    this.#reports.setStatus(label);
    if (!found || !INDICATOR_ACTIONS.has(label)) {
      this.#reports.log(notSentLine(label, at.language));
      return;
    }
    try {
      const result = (await this.#send(at.sessionToken, at.selectedPort, label)) as { code?: unknown; frame_hex?: unknown };
      if (current()) this.#reports.log(sentLine(label, result ?? {}, this.#view().language));
    } catch (error) {
      if (current()) this.#reports.log(failedLine(label, error, this.#view().language));
    }
  }
}

export type Lamp = "red" | "yellow" | "green";

const LAMPS: ReadonlyArray<{
  lamp: Lamp;
  // The back end's action names.
  on: string;
  off: string;
  buttonOn: string;
  buttonOff: string;
  // The lamp picture's texts, lit and dark.
  picture: readonly [on: string, off: string];
}> = [
  {
    lamp: "red",
    on: A.redOn,
    off: A.redOff,
    buttonOn: "light.redOn",
    buttonOff: "light.redOff",
    picture: ["light.redLit", "light.redOff"],
  },
  {
    lamp: "yellow",
    on: A.yellowOn,
    off: A.yellowOff,
    buttonOn: "light.yellowOn",
    buttonOff: "light.yellowOff",
    picture: ["light.yellowLit", "light.yellowOff"],
  },
  {
    lamp: "green",
    on: A.greenOn,
    off: A.greenOff,
    buttonOn: "light.greenOn",
    buttonOff: "light.greenOff",
    picture: ["light.greenLit", "light.greenOff"],
  },
];

const FLASHES = [A.redFlash, A.yellowFlash, A.greenFlash, A.redFlash2Hz, A.yellowFlash2Hz, A.greenFlash2Hz];
const BUZZER = [A.buzzerOn, A.buzzerOff, A.buzzerFlash, A.buzzerFlash2Hz];

function pictureText(lamp: (typeof LAMPS)[number], lit: boolean, language: LanguageCode): string {
  return translate(lit ? lamp.picture[0] : lamp.picture[1], language);
}

export interface IndicatorControlSectionProps extends Omit<IndicatorControlView, "shown" | "language">, IndicatorControlReports {
  statusText: string;
  send?: IndicatorSender;
  // A page that keeps the presses and the lamp states itself hands them in; the section then only draws them.
  presses?: IndicatorPresses;
  lamps?: Readonly<Record<Lamp, boolean>>;
  onToggleLamp?: (lamp: Lamp) => void;
  onAllOff?: () => void;
}

export function IndicatorControlSection(props: IndicatorControlSectionProps) {
  const { canEdit, statusText, portCheck } = props;
  const [language] = useLanguage();
  const [ownLamps, setLamps] = useState<Record<Lamp, boolean>>({ red: false, yellow: false, green: false });
  const lamps = props.lamps ?? ownLamps;
  const view = useRef<IndicatorControlView>({ ...props, shown: true, language });
  view.current = { ...view.current, ...props, language };
  const reports = useRef<IndicatorControlReports>(props);
  reports.current = props;
  const [ownPresses] = useState(
    () =>
      new IndicatorPresses(
        () => view.current,
        { setStatus: (text) => reports.current.setStatus(text), log: (line) => reports.current.log(line) },
        props.send,
      ),
  );
  useEffect(() => {
    view.current = { ...view.current, shown: true };
    return () => {
      view.current = { ...view.current, shown: false };
    };
  }, []);
  const presses = props.presses ?? ownPresses;
  const handedIn = props.presses !== undefined;
  useEffect(() => {
    if (!handedIn && portCheck && portCheck.result !== "found") presses.portCheckFailed();
  }, [portCheck, presses, handedIn]);

  const tr = (key: string) => translate(key, language);
  const label = (action: string) => indicatorLabelText(action, language);
  const button = (text: string, onClick: () => void) => (
    <button type="button" disabled={!canEdit} onClick={onClick}>
      {text}
    </button>
  );
  const flipLamp = (entry: (typeof LAMPS)[number]) => {
    if (props.onToggleLamp) {
      props.onToggleLamp(entry.lamp);
      return;
    }
    const wasOn = lamps[entry.lamp];
    setLamps((now) => ({ ...now, [entry.lamp]: !wasOn }));
    void presses.press(wasOn ? entry.off : entry.on);
  };

  return (
    <section className="indicator-control" aria-label={tr("light.lightControl")}>
      <h2>{tr("light.lightControl")}</h2>
      <p className="indicator-control-status">
        <span>{tr("pending.indicator.043")}</span> <strong>{statusText}</strong>
      </p>
      <div role="group" aria-label={tr("pending.indicator.044")}>
        <h3>{tr("pending.indicator.045")}</h3>
        {button(tr("pending.indicator.047"), () => void presses.press(A.greenFlash2Hz))}
        {button(tr("pending.indicator.049"), () => void presses.press(A.redBuzzerFlash2Hz))}
        {button(
          tr("pending.indicator.052"),
          () => void presses.sequence(INDICATOR_REHIT_SEQUENCE, [A.yellowFlash2Hz, A.buzzerFlash2Hz]),
        )}
      </div>
      <div role="group" aria-label={tr("pending.indicator.053")}>
        <h3>{tr("pending.indicator.053")}</h3>
        <div className="indicator-tower" aria-hidden="false">
          {LAMPS.map((entry) => (
            <span key={entry.lamp} className={`indicator-lamp indicator-lamp-${entry.lamp}`} data-lit={lamps[entry.lamp]}>
              {pictureText(entry, lamps[entry.lamp], language)}
            </span>
          ))}
        </div>
        {button(tr("light.allOff"), () => {
          if (props.onAllOff) {
            props.onAllOff();
            return;
          }
          setLamps({ red: false, yellow: false, green: false });
          void presses.press(A.allOff);
        })}
        {LAMPS.map((entry) => (
          <span key={entry.lamp}>{button(tr(lamps[entry.lamp] ? entry.buttonOff : entry.buttonOn), () => flipLamp(entry))}</span>
        ))}
        {FLASHES.map((action) => (
          <span key={action}>{button(label(action), () => void presses.press(action))}</span>
        ))}
      </div>
      <div role="group" aria-label={tr("pending.indicator.064")}>
        <h3>{tr("pending.indicator.064")}</h3>
        {BUZZER.map((action) => (
          <span key={action}>{button(label(action), () => void presses.press(action))}</span>
        ))}
      </div>
      <details className="indicator-reference">
        <summary>{tr("pending.indicator.068")}</summary>
        <table aria-label={tr("pending.indicator.069")}>
          <thead>
            <tr>
              <th>{tr("pending.indicator.070")}</th>
              <th>{tr("pending.indicator.071")}</th>
              <th>Modbus Frame</th>
            </tr>
          </thead>
          <tbody>
            {[...INDICATOR_ACTIONS].map(([action, entry]) => (
              <tr key={action}>
                <td>{label(action)}</td>
                <td>{entry.code}</td>
                <td>
                  <code>{entry.frame}</code>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </section>
  );
}
