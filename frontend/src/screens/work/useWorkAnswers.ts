// The work page's captures and their answers: the frame's capture queue (one capture after another, a failed one
// not sent again), the counting of each answer and the overlay an answer shows for a moment.

import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { JsonRecord } from "../../shell/commandClient";
import {
  confirmDynamicTorqueCapture,
  confirmStaticTorqueCapture,
  confirmTorqueAngleCapture,
  confirmTorqueTestCapture,
  type SessionToken,
} from "../../shell/commands";
import { createCaptureQueue, type CaptureQueue } from "./captureQueue";
import type {
  ApplyContext,
  LatestValues,
  QueuedCapture,
  WorkDashboardProps,
  WorkPageHandlers,
  WorkPageSpec,
} from "./useWorkPage";
import { countAnswer, type CaptureResult, type WorkCounters, type WorkPageMode } from "./workPageModel";

const OVERLAY_MS = 1000;

const CAPTURE_COMMANDS: Readonly<Record<WorkPageMode, (token: SessionToken, input: JsonRecord) => Promise<unknown>>> = {
  torque_wrench: confirmStaticTorqueCapture,
  power_tool: confirmDynamicTorqueCapture,
  torque_angle: confirmTorqueAngleCapture,
  torque_inspection: confirmTorqueTestCapture,
};

export function captureCommandOf(mode: WorkPageMode) {
  return CAPTURE_COMMANDS[mode];
}

interface FrameCapture extends QueuedCapture {
  settled: () => void;
}

function qcStatusOf(result: CaptureResult): string {
  return typeof result?.qc_status === "string" ? result.qc_status : "NOK";
}

export interface WorkAnswersOptions {
  specRef: RefObject<WorkPageSpec>;
  handlersRef: RefObject<WorkPageHandlers>;
  propsRef: RefObject<WorkDashboardProps>;
  current: RefObject<LatestValues>;
  counters: WorkCounters;
  setCounters: Dispatch<SetStateAction<WorkCounters>>;
  setError: (key: string, failure?: unknown) => void;
  clearError: (key?: string) => void;
}

export interface WorkAnswers {
  overlayShown: boolean;
  // Hands a capture to the frame's queue; `settled` is called once it is answered or given up.
  pushCapture(entry: QueuedCapture, settled: () => void): void;
  applyAnswer(result: CaptureResult, context: ApplyContext): void;
  confirmCapture(result: CaptureResult): Promise<void>;
  resetCounters(batch: boolean): void;
}

export function useWorkAnswers(options: WorkAnswersOptions): WorkAnswers {
  const { specRef, handlersRef, propsRef, current, counters, setCounters, setError, clearError } = options;
  const [overlayShown, setOverlayShown] = useState(false);

  useEffect(() => {
    if (counters.overlay === 0) return undefined;
    setOverlayShown(true);
    const timer = setTimeout(() => setOverlayShown(false), OVERLAY_MS);
    return () => clearTimeout(timer);
  }, [counters.overlay]);

  const applyAnswer = useCallback(
    (result: CaptureResult, context: ApplyContext) => {
      const display = context.display ?? true;
      const profileNow = current.current.profile;
      const sameToken = context.sessionToken === undefined || context.sessionToken === current.current.sessionToken;
      const mayEmptyWorkpiece = sameToken && !(handlersRef.current.isCycleOpen?.() ?? false);
      setCounters((previous) =>
        countAnswer(previous, qcStatusOf(result), {
          revision: context.revision,
          mayEmptyWorkpiece,
          display,
          batchEnabled: profileNow?.batch_enabled === true,
          batchCount: profileNow?.batch_count,
        }),
      );
      if (display) clearError();
    },
    [current, handlersRef, setCounters, clearError],
  );

  const confirmCapture = useCallback(
    async (result: CaptureResult) => {
      await propsRef.current.onCaptureConfirmed?.(result);
    },
    [propsRef],
  );

  const queue = useRef<CaptureQueue<FrameCapture> | null>(null);
  queue.current ??= createCaptureQueue<FrameCapture, CaptureResult>({
    send: (entry) => CAPTURE_COMMANDS[specRef.current.mode](entry.sessionToken, entry.input) as Promise<CaptureResult>,
    keepAfterFailure: () => false,
    answered: async (entry, result) => {
      try {
        applyAnswer(result, { revision: entry.revision, sessionToken: entry.sessionToken });
        await confirmCapture(result);
      } finally {
        entry.settled();
      }
    },
    failed: (entry, failure) => {
      setError("workDashboard.saveMeasurementFailed", failure);
      entry.settled();
    },
  });
  const pushCapture = useCallback((entry: QueuedCapture, settled: () => void) => {
    queue.current?.push({ ...entry, settled });
  }, []);

  const resetCounters = useCallback(
    (batch: boolean) => {
      setCounters((previous) => ({ ...previous, ok: 0, nok: 0, total: 0, batch: batch ? 0 : previous.batch }));
      if (batch) setOverlayShown(false);
    },
    [setCounters],
  );

  return { overlayShown, pushCapture, applyAnswer, confirmCapture, resetCounters };
}
