import type { DownloadSnapshot } from "../backend/types";
import { formatSize, localizeDigits, translate } from "../i18n";

// Places along the map in tenths of a percent, about a pixel of a Properties window's map: a
// connection's bar takes a new style, and is painted again, when it reaches the next step, not at
// every progress event's few more bytes.
const step = (bytes: number, size: number) => Math.round((bytes / size) * 1000);
const percent = (steps: number) => `${steps / 10}%`;

// Where each connection started and how far it got: a map across the file and a table. Solid is
// safely on disk, light is received and still being written.
export function ConnectionMap({ download, active }: { download: DownloadSnapshot; active: boolean }) {
  const size = download.size ?? 0;
  const segments = [...download.segments].sort((a, b) => a.start - b.start);
  const mapLabel = translate("conn_map");
  return (
    <div className="conn">
      <div className="conn-label">
        {mapLabel} · {translate("active_conns", { n: download.connections })}
      </div>
      <div className="segmap" dir="ltr" role="img" aria-label={mapLabel}>
        {segments.map((s, index) => {
          const start = step(s.start, size);
          const durable = step(s.durable, size);
          const pos = Math.max(durable, step(s.pos, size));
          return (
            <span key={index}>
              <i style={{ left: percent(start), width: percent(durable - start) }} />
              <i className="live" style={{ left: percent(durable), width: percent(pos - durable) }} />
              <b style={{ left: percent(start) }} />
            </span>
          );
        })}
      </div>
      <p className="hint">{translate("map_hint")}</p>
      <div className="conn-table-wrap">
        <table className="conn-table">
          <thead>
            <tr>
              <th>{translate("conn_n")}</th>
              <th>{translate("conn_start")}</th>
              <th>{translate("conn_downloaded")}</th>
              <th>{translate("conn_info")}</th>
            </tr>
          </thead>
          <tbody>
            {segments.map((s, index) => {
              let info: string;
              if (s.pos >= s.end) info = translate("conn_done");
              else if (!active) info = translate("conn_idle");
              else info = translate(s.active ? "conn_receiving" : "conn_waiting");
              return (
                <tr key={index} className={s.active && active ? "on" : undefined}>
                  <td>{localizeDigits(index + 1)}</td>
                  <td>{formatSize(s.start)}</td>
                  <td>{formatSize(s.pos - s.start)}</td>
                  <td>{info}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
