// The communication settings page: the Modbus link's health, the TCP server and RTU slave with their start and stop,
// the live counters, and one dialog at a time for the TCP and RTU settings, the register map and the diagnostics.

import { useRef } from "react";
import { createPortal } from "react-dom";
import { translate, type LanguageCode } from "../../../i18n";
import { useInPageDialog } from "../../../shell/inPageDialog";
import {
  activeProtocolOf,
  currentErrorText,
  isDataFresh,
  messageText,
  type DialogKind,
} from "./communicationModel";
import { ConnectionModeSection, DiagnosticsSection, RtuSection, TcpSection } from "./CommunicationForms";
import { HealthPanel, LivePanel, ServicePanel } from "./CommunicationPanels";
import type { RegisterMapRow } from "./registerMapDescription";
import { RegisterMapPage } from "./RegisterMapPage";
import { useCommunicationPage, type CommunicationPageState } from "./useCommunicationPage";
import { OPEN_PROTOCOL_FORM_ID, OpenProtocolForm } from "./OpenProtocolForm";
import { OpenProtocolRow } from "./OpenProtocolRow";
import { useOpenProtocolSection, type OpenProtocolSection } from "./useOpenProtocolSection";
import "./communication.css";

export interface CommunicationPageProps {
  sessionToken: string;
  currentPermission: string;
  embeddedInSettings: boolean;
  onBack?: () => void;
}

const DIALOG_TITLE_KEYS: Record<DialogKind, string> = {
  tcp: "communication.tcpDialogTitle",
  rtu: "communication.rtuDialogTitle",
  "open-protocol": "communication.openProtocolSettings",
  "register-map": "modbus.section.registerMap",
  diagnostics: "communication.diagnosticsDialogTitle",
};

function DialogBody({ page, formId }: { page: CommunicationPageState; formId: string }) {
  const { language, edited, dialog } = page;
  const editable = page.canEdit && !page.saving;
  if (dialog === "diagnostics") return <DiagnosticsSection language={language} status={page.tcpStatus} />;
  if (dialog !== "tcp" && dialog !== "rtu") return null;
  const feedback = page.saved
    ? translate("communication.saved", language)
    : page.settingsMessage
      ? messageText(page.settingsMessage, language)
      : "";
  return (
    <form
      id={formId}
      className="communication-form"
      noValidate={false}
      onSubmit={(event) => {
        event.preventDefault();
        void page.save(event.currentTarget);
      }}
    >
      <ConnectionModeSection
        language={language}
        settings={edited}
        editable={editable}
        change={page.change}
        settingsId={page.settingsId}
      />
      {dialog === "tcp" ? (
        <TcpSection language={language} settings={edited} editable={editable} change={page.change} />
      ) : (
        <RtuSection
          language={language}
          settings={edited}
          editable={editable}
          change={page.change}
          ports={page.ports}
          portsFailed={page.portsFailed}
          portsLoading={page.portsLoading}
          onRescan={page.loadPorts}
        />
      )}
      <p className="communication-feedback" role="status" data-testid="communication-feedback">
        {feedback}
      </p>
    </form>
  );
}

function CommunicationDialog({ page, openProtocol }: { page: CommunicationPageState; openProtocol: OpenProtocolSection }) {
  const root = useRef<HTMLDivElement>(null);
  const { dialog, language } = page;
  const { backdropProps, requestClose } = useInPageDialog(dialog !== null, root, {
    onClose: () => {
      if (page.saving) return;
      // Closing gives the form back the settings last loaded or saved.
      if (dialog === "open-protocol") openProtocol.restore();
      page.closeDialog();
    },
    returnFocus: () => page.opener.current,
    closeBlocked: page.saving,
  });
  if (dialog === null) return null;
  const openProtocolForm = dialog === "open-protocol";
  const form = dialog === "tcp" || dialog === "rtu" || openProtocolForm;
  const formId = openProtocolForm ? OPEN_PROTOCOL_FORM_ID : "communication-settings-form";
  const saveDisabled = openProtocolForm
    ? !openProtocol.canEdit || openProtocol.saving || !openProtocol.state.loaded
    : !page.canEdit || page.saving || !page.loaded;
  const title = translate(DIALOG_TITLE_KEYS[dialog], language);
  return createPortal(
    <div className="communication-backdrop" {...backdropProps}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="communication-dialog-title"
        className="communication-dialog"
        data-dialog={dialog}
        ref={root}
      >
        <header className="communication-dialog-head">
          <h2 id="communication-dialog-title">{title}</h2>
          <button
            type="button"
            data-dialog-close
            aria-label={translate("communication.close", language)}
            onClick={requestClose}
          >
            ×
          </button>
        </header>
        <div className="communication-dialog-body">
          {dialog === "register-map" ? (
            <RegisterMapPage rows={page.mapRows as readonly RegisterMapRow[]} language={language} />
          ) : openProtocolForm ? (
            <OpenProtocolForm language={language} section={openProtocol} />
          ) : (
            <DialogBody page={page} formId={formId} />
          )}
        </div>
        <footer className="communication-dialog-foot">
          <button type="button" onClick={requestClose}>
            {translate(form ? "btn.cancel" : "communication.close", language)}
          </button>
          {form && (
            <button type="submit" form={formId} disabled={saveDisabled}>
              {translate(openProtocolForm ? "communication.saveOpenProtocol" : "modbus.btn.save", language)}
            </button>
          )}
        </footer>
      </div>
    </div>,
    document.body,
  );
}

function TitleBar({ language, onBack }: { language: LanguageCode; onBack?: () => void }) {
  return (
    <header className="communication-title">
      <button type="button" onClick={onBack}>
        {translate("btn.back", language)}
      </button>
      <small>{translate("communication.modbusTitle", language)}</small>
      <h1>{translate("modbus.title", language)}</h1>
    </header>
  );
}

export function CommunicationPage({
  sessionToken,
  currentPermission,
  embeddedInSettings,
  onBack,
}: CommunicationPageProps) {
  const page = useCommunicationPage(sessionToken, currentPermission);
  const openProtocol = useOpenProtocolSection(sessionToken, currentPermission, page.saveLock);
  const { language, edited, tcpStatus, rtuStatus } = page;
  const protocol = activeProtocolOf(edited);
  const activeRunning = protocol === "Modbus RTU" ? Boolean(rtuStatus?.running) : page.tcpRunning;
  const fresh = isDataFresh(protocol, activeRunning, tcpStatus?.last_activity_utc, Date.now());
  const errorText = currentErrorText(
    { tcp: page.tcpMessage, rtu: page.rtuMessage, portsFailed: page.portsFailed, settings: page.settingsMessage },
    language,
  );
  return (
    <div className="communication-page">
      {!embeddedInSettings && <TitleBar language={language} onBack={onBack} />}
      <HealthPanel
        language={language}
        settings={edited}
        protocol={protocol}
        activeRunning={activeRunning}
        fresh={fresh}
        errorText={errorText}
        tcpStatus={tcpStatus}
        rtuStatus={rtuStatus}
      />
      <ServicePanel
        language={language}
        settings={edited}
        canEdit={page.canEdit}
        saving={page.saving}
        tcpRunning={page.tcpRunning}
        tcpBusy={page.tcpBusy}
        tcpMessage={page.tcpMessage}
        rtuStatus={rtuStatus}
        rtuBusy={page.rtuBusy}
        rtuMessage={page.rtuMessage}
        portsFailed={page.portsFailed}
        onOpen={page.openDialog}
        onStart={(server) => void page.startServer(server)}
        onStop={(server) => void page.stopServer(server)}
        openProtocolRow={<OpenProtocolRow language={language} section={openProtocol} onOpen={page.openDialog} />}
      />
      <LivePanel
        language={language}
        tcpStatus={tcpStatus}
        openProtocolClients={openProtocol.state.status?.current_clients ?? 0}
      />
      {!embeddedInSettings && (
        <button type="button" className="communication-back" onClick={onBack}>
          {translate("btn.back", language)}
        </button>
      )}
      <CommunicationDialog page={page} openProtocol={openProtocol} />
    </div>
  );
}
