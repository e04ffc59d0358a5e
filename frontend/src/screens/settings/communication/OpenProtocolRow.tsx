// The Open Protocol service row: status dot, title, address and client count, the state line, the gear button that
// opens the settings dialog, start or stop, and the section's error line.

import { t, translate, type LanguageCode } from "../../../i18n";
import type { DialogKind } from "./communicationModel";
import { OPEN_PROTOCOL, openProtocolErrorText, openProtocolRowLine } from "./openProtocolModel";
import type { OpenProtocolSection } from "./useOpenProtocolSection";

export interface OpenProtocolRowProps {
  language: LanguageCode;
  section: OpenProtocolSection;
  onOpen: (kind: DialogKind, from: HTMLElement) => void;
}

export function OpenProtocolRow({ language, section, onOpen }: OpenProtocolRowProps) {
  const { state } = section;
  const protocol = OPEN_PROTOCOL;
  const dot = state.running ? "running" : "stopped";
  const error = openProtocolErrorText(state, language);
  return (
    <div className="communication-service" data-testid="communication-service-open-protocol">
      <div className="communication-service-row">
        <span className={`communication-dot communication-dot-${dot}`} data-state={dot} aria-hidden="true" />
        <div className="communication-service-text">
          <strong>{protocol}</strong>
          <span data-testid="open-protocol-line">{openProtocolRowLine(state, language)}</span>
          <span data-testid="communication-state-open-protocol">
            {t("communication.serverStatus", { protocol }, language)}
            {translate(state.running ? "communication.running" : "modbus.state.stopped", language)}
          </span>
        </div>
        <button
          type="button"
          className="communication-gear"
          aria-label={t("communication.editProtocol", { protocol }, language)}
          onClick={(event) => onOpen("open-protocol", event.currentTarget)}
        >
          ⚙
        </button>
        {state.running ? (
          <button
            type="button"
            className="communication-danger"
            aria-label={t("communication.stopServer", { protocol }, language)}
            disabled={section.actionsBlocked}
            onClick={() => void section.stop()}
          >
            {translate("communication.stop", language)}
          </button>
        ) : (
          <button
            type="button"
            aria-label={t("communication.startServer", { protocol }, language)}
            disabled={section.actionsBlocked}
            onClick={() => void section.start()}
          >
            {translate("communication.start", language)}
          </button>
        )}
      </div>
      {error && (
        <p className="communication-row-message" role="alert" data-testid="open-protocol-error">
          {error}
        </p>
      )}
    </div>
  );
}
