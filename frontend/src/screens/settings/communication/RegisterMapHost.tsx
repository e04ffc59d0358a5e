// Shows the register map page in the settings panel on its own: loads the rows once per session token and hands
// them to the page, with the load failure above it. The communication settings page takes this place once it
// holds the map in its own dialog.

import { useEffect, useState } from "react";
import { translate, useLanguage } from "../../../i18n";
import { listModbusRegisterMap } from "../../../shell/commands";
import type { RegisterMapRow } from "./registerMapDescription";
import { RegisterMapPage } from "./RegisterMapPage";

export function RegisterMapHost({ sessionToken }: { sessionToken: string }) {
  const [language] = useLanguage();
  const [rows, setRows] = useState<readonly RegisterMapRow[]>([]);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let current = true;
    setFailed(false);
    listModbusRegisterMap<RegisterMapRow[]>(sessionToken).then(
      (answer) => {
        if (!current) return;
        setRows(Array.isArray(answer) ? answer : []);
      },
      () => {
        if (!current) return;
        setRows([]);
        setFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [sessionToken]);
  return (
    <div className="register-map-host">
      {failed ? <p role="alert">{translate("communication.loadMapFailed", language)}</p> : null}
      <RegisterMapPage rows={rows} language={language} />
    </div>
  );
}
