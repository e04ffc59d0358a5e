// Drives the QC indicator light tower and the alarm tones from a work page's QC status.

import { useEffect, useRef, useState } from "react";
import {
  isAlarmAudioAvailable,
  playAlarm,
  stopAlarm,
  subscribeAlarmAudioAvailability,
} from "../../shell/alarm";
import { updateQcIndicator, type SessionToken } from "../../shell/commands";
import { createSerialQueue } from "../../shell/serialQueue";

const QC_STATUSES: ReadonlySet<string> = new Set(["WAITING", "OK", "NOK", "REHIT"]);
const SILENCE_AFTER_MS = 2000;

// The tower signals of a status, sent in this order.
export function indicatorSignals(status: string): string[] {
  if (!QC_STATUSES.has(status)) return [];
  return status === "REHIT" ? ["REHIT_CLEAR", "REHIT_LIGHT", "REHIT_BUZZER"] : [status];
}

function alarming(status: string): boolean {
  return status === "NOK" || status === "REHIT";
}

async function sendSignal(sessionToken: SessionToken, signal: string): Promise<boolean> {
  try {
    return await updateQcIndicator(sessionToken, signal);
  } catch {
    return false;
  }
}

// `status` is the page's QC status text. Returns whether the alarm audio was found missing; once set it stays.
export function useQcIndicator(sessionToken: SessionToken, status: string): { audioAlarmUnavailable: boolean } {
  const [audioAlarmUnavailable, setAudioAlarmUnavailable] = useState(() => !isAlarmAudioAvailable());
  const lastStatus = useRef<string | null>(null);
  // One sequence after the other: each new one waits until the one before has settled.
  const queue = useRef(createSerialQueue());

  useEffect(
    () =>
      subscribeAlarmAudioAvailability((available) => {
        if (!available) setAudioAlarmUnavailable(true);
      }),
    [],
  );

  useEffect(() => {
    if (status === lastStatus.current) return;
    lastStatus.current = status;
    // Only the four QC statuses sound; any other status just ends a tone still sounding.
    if (!QC_STATUSES.has(status)) {
      stopAlarm();
      return;
    }
    if (!playAlarm(status) && alarming(status)) setAudioAlarmUnavailable(true);
  }, [status]);

  useEffect(() => () => stopAlarm(), []);

  useEffect(() => {
    const signals = indicatorSignals(status);
    if (signals.length === 0) return undefined;
    let current = true;
    let silenceTimer: ReturnType<typeof setTimeout> | null = null;
    const enqueue = (sequence: () => Promise<boolean>) => {
      void queue.current.run(sequence).catch(() => false);
    };
    enqueue(async () => {
      for (const signal of signals) {
        if (!current) return false;
        if (!(await sendSignal(sessionToken, signal))) return false;
      }
      if (current && alarming(status)) {
        silenceTimer = setTimeout(() => {
          silenceTimer = null;
          enqueue(async () => current && sendSignal(sessionToken, "SILENCE_BUZZER"));
        }, SILENCE_AFTER_MS);
      }
      return true;
    });
    return () => {
      current = false;
      if (silenceTimer !== null) clearTimeout(silenceTimer);
    };
  }, [sessionToken, status]);

  return { audioAlarmUnavailable };
}
