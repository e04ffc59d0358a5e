import { useEffect, useReducer, useRef, useState } from "react";
import { translate, useLanguage } from "../../i18n";
import type { Sensor } from "../sensors/sensorSerial";
import { readCachedSensors } from "../sensors/sensorToolCache";
import { sensorTorqueRange, type ProfileMultiplierOverride } from "./workSettingsValidation";
import {
  displayedUnit,
  initialSettingsState,
  overrideToSend,
  saveDiagnostic,
  settingsReducer,
  unitChange,
  type NumberField,
  type SettingsAction,
  type SettingsMessage,
  type SettingsState,
} from "./profileSettingsState";

// What the frame gives every measurement profile settings page.
export interface ProfileFormProps {
  sessionToken: string;
  // Awaited after a successful save.
  onSaved?: () => unknown;
  onOpenRecords: () => void;
  // The save button's text; "btn.save" when absent.
  submitLabel?: string;
}

// A submit either stops at the first failing check or sends the request body the page built.
export type SubmitPlan<C> =
  | { failure: SettingsMessage }
  | {
      send: () => Promise<unknown>;
      // The page's failure text for a refused save.
      failureKey: string;
      // How the working copy takes in a save that went through (the override sent, for instance).
      afterSave?: (copy: C) => C;
    };

export interface ProfileSettingsOptions<C, A> {
  sessionToken: string;
  initial: C;
  load: (sessionToken: string) => Promise<A>;
  // The working copy for an answer (the current copy given for pages that keep parts of it), and a message when
  // the answer needs one.
  fromAnswer: (answer: A, current: C) => { copy: C; message: SettingsMessage | null };
  loadFailedKey: string;
  onSaved?: () => unknown;
  // Pages whose success text names the language it was shown in drop it when the language changes.
  clearSavedOnLanguageChange?: boolean;
}

export interface ProfileSettings<C> {
  state: SettingsState<C>;
  busy: boolean;
  dispatch: (action: SettingsAction<C>) => void;
  edit: (change: (copy: C) => C) => void;
  // Runs the page's checks on the working copy and saves; ignored while busy. Nothing else holds back a second
  // submit while a save is under way: the second save appends the same row again.
  submit: (plan: (copy: C, pending: ProfileMultiplierOverride | null) => SubmitPlan<C>) => Promise<void>;
  reset: () => void;
  // A unit choice: the torques of `fields` converted and the message cleared, or the unknown unit named.
  changeUnit: (next: string, fields: ReadonlyArray<NumberField<C>>, finish?: (copy: C) => C) => void;
}

type OverrideCopy = { multiplier_enabled: boolean; multiplier_override?: ProfileMultiplierOverride | null };

// The submit of a page with a profile multiplier: its first failing check, else a save of the body built with the
// override to send, which the working copy keeps once the save went through.
export function saveWithOverride<C extends OverrideCopy>(
  current: C,
  pending: ProfileMultiplierOverride | null,
  failure: SettingsMessage | null,
  send: (override: ProfileMultiplierOverride | null) => Promise<unknown>,
  failureKey: string,
): SubmitPlan<C> {
  if (failure) return { failure };
  const override = overrideToSend(current, pending);
  return { send: () => send(override), failureKey, afterSave: (after) => ({ ...after, multiplier_override: override }) };
}

// The load and save cycle of a settings page. The profile loads whenever the session token changes; an answer
// that comes after an unmount or after a newer token started its own load is dropped. The working copy stays as
// it is until the answer arrives.
export function useProfileSettings<C extends { torque_unit: string }, A>(options: ProfileSettingsOptions<C, A>): ProfileSettings<C> {
  const { sessionToken, initial } = options;
  const [state, dispatch] = useReducer(
    settingsReducer as (state: SettingsState<C>, action: SettingsAction<C>) => SettingsState<C>,
    initial,
    initialSettingsState,
  );
  const latest = useRef({ options, state });
  latest.current = { options, state };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const { load, loadFailedKey } = latest.current.options;
    dispatch({ type: "loadStart" });
    load(sessionToken).then(
      (answer) => {
        if (!live) return;
        const { fromAnswer } = latest.current.options;
        const { copy, message } = fromAnswer(answer, latest.current.state.copy);
        dispatch({ type: "loaded", token: sessionToken, copy, message });
      },
      () => {
        if (live) dispatch({ type: "loadFailed", token: sessionToken, message: { key: loadFailedKey } });
      },
    );
    return () => {
      live = false;
    };
  }, [sessionToken]);

  const [language] = useLanguage();
  const clearOnLanguage = Boolean(options.clearSavedOnLanguageChange);
  const shownLanguage = useRef(language);
  useEffect(() => {
    if (shownLanguage.current === language) return;
    shownLanguage.current = language;
    if (clearOnLanguage) dispatch({ type: "clearSaved" });
  }, [language, clearOnLanguage]);

  const busy = state.loadedToken !== sessionToken;

  return {
    state,
    busy,
    dispatch,
    edit: (change) => dispatch({ type: "edit", change }),
    reset: () => dispatch({ type: "reset", copy: initial }),
    changeUnit(next, fields, finish = (copy) => copy) {
      const outcome = unitChange(state.copy, next, fields);
      if ("message" in outcome) {
        dispatch({ type: "message", message: outcome.message, clearSaved: true });
        return;
      }
      dispatch({ type: "edit", change: () => finish(outcome.copy) });
      dispatch({ type: "message", message: null });
    },
    async submit(plan) {
      if (busy) return;
      const pendingAtSubmit = state.pendingOverride;
      const outcome = plan(state.copy, pendingAtSubmit);
      if ("failure" in outcome) {
        dispatch({ type: "failed", message: outcome.failure });
        return;
      }
      // A save answered after the page went, or after it was loaded again for another session, changes nothing.
      const savedFor = sessionToken;
      const stillCurrent = () => mounted.current && latest.current.options.sessionToken === savedFor;
      try {
        await outcome.send();
      } catch (failure) {
        if (stillCurrent()) {
          dispatch({ type: "failed", message: { key: outcome.failureKey, diagnostic: saveDiagnostic(failure) } });
        }
        return;
      }
      if (!stillCurrent()) return;
      dispatch({ type: "saved", change: outcome.afterSave ?? ((copy) => copy), pendingAtSubmit });
      await latest.current.options.onSaved?.();
    },
  };
}

export interface ProfilePageOptions<C, A> extends Omit<ProfileSettingsOptions<C, A>, "fromAnswer"> {
  // As the cycle's, with the gear ratio to show beside the profile for pages that show one.
  fromAnswer: (answer: A, current: C) => { copy: C; message: SettingsMessage | null; gearRatio?: number };
}

// What every profile settings page builds on its load and save cycle: the page's language, the paired sensors
// (the cached list first), the chosen sensor with its torque range in the working copy's unit, and the gear ratio
// the last answer showed.
export function useProfilePage<C extends { torque_unit: string; sensor_id: string }, A>(options: ProfilePageOptions<C, A>) {
  const [language] = useLanguage();
  const [sensors, setSensors] = useState<Sensor[]>(() => readCachedSensors(options.sessionToken));
  const [gearRatio, setGearRatio] = useState(1);
  const settings = useProfileSettings<C, A>({
    ...options,
    fromAnswer: (answer, current) => {
      const { copy, message, gearRatio: shown } = options.fromAnswer(answer, current);
      if (shown !== undefined) setGearRatio(shown);
      return { copy, message };
    },
  });
  const { copy } = settings.state;
  const selected = sensors.find((sensor) => sensor.id === copy.sensor_id) ?? null;
  return {
    ...settings,
    language,
    tr: (key: string) => translate(key, language),
    sensors,
    setSensors,
    selected,
    gearRatio,
    range: selected ? sensorTorqueRange(selected.ability, copy.torque_unit) : null,
    unitLabel: displayedUnit(copy.torque_unit),
    sensorsFailed: () => settings.dispatch({ type: "message", message: { key: "workSettings.loadPairedSensorsFailed" } }),
    set: (change: Partial<C>) => settings.edit((current) => ({ ...current, ...change })),
  };
}

// The element of the frame's top rail that a page fills with its own header, looked up once after mounting;
// `looked` stays false until then so that nothing is drawn twice.
export function useToprailPageSlot(): { looked: boolean; slot: HTMLElement | null } {
  const [found, setFound] = useState<{ looked: boolean; slot: HTMLElement | null }>({ looked: false, slot: null });
  useEffect(() => setFound({ looked: true, slot: document.getElementById("qvx-toprail-page-slot") }), []);
  return found;
}
