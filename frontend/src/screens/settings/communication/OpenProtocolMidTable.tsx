// The Open Protocol MID data-mapping table of the settings dialog, folded until opened.

import { translate, type LanguageCode } from "../../../i18n";
import { MID_ROWS, midRowTexts } from "./openProtocolModel";

export function OpenProtocolMidTable({ language }: { language: LanguageCode }) {
  return (
    <details className="communication-mid-map">
      <summary>{translate("openProtocol.mappingTitle", language)}</summary>
      <table aria-label={translate("openProtocol.mappingAria", language)} data-testid="open-protocol-mid-table">
        <thead>
          <tr>
            <th scope="col">{translate("openProtocol.mapDirection", language)}</th>
            <th scope="col">MID</th>
            <th scope="col">Revision</th>
            <th scope="col">{translate("openProtocol.mapFunction", language)}</th>
            <th scope="col">{translate("openProtocol.mapDataAction", language)}</th>
            <th scope="col">{translate("openProtocol.mapResponseMid", language)}</th>
          </tr>
        </thead>
        <tbody>
          {MID_ROWS.map((row) => {
            const texts = midRowTexts(row, language);
            return (
              <tr key={`${row.direction}-${row.mid}`}>
                <td>{texts.direction}</td>
                <td>{texts.mid}</td>
                <td>{texts.revision}</td>
                <td>{texts.purpose}</td>
                <td>{texts.data}</td>
                <td>{texts.response}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </details>
  );
}
