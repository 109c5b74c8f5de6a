import { memo } from "react";
import type { DownloadSnapshot } from "../backend/types";
import { formatSize, localizeDigits, partSeparator, translate } from "../i18n";

// Places along the map in tenths of a percent, about a pixel of a Properties window's map: a
// connection's bar takes a new style, and is painted again, when it reaches the next step, not at
// every progress event's few more bytes.
const step = (bytes: number, size: number) => Math.round((bytes / size) * 1000);
const percent = (steps: number) => `${steps / 10}%`;

// A visible Properties window draws every progress event, twice a second, in the page process that
// all windows share. Each connection's bar and row is its own component, compared by the steps and
// texts it shows: an event renders again only the few that changed, not all of them (up to 64).
const SegmentBar = memo(function SegmentBar({ start, durable, pos }: { start: number; durable: number; pos: number }) {
  return (
    <span>
      <i style={{ left: percent(start), width: percent(durable - start) }} />
      <i className="live" style={{ left: percent(durable), width: percent(pos - durable) }} />
      <b style={{ left: percent(start) }} />
    </span>
  );
});

const ConnectionRow = memo(function ConnectionRow(row: { n: string; start: string; downloaded: string; info: string; on: boolean }) {
  return (
    <tr className={row.on ? "on" : undefined}>
      <td>{row.n}</td>
      <td>{row.start}</td>
      <td>{row.downloaded}</td>
      <td>{row.info}</td>
    </tr>
  );
});

// Where each connection started and how far it got: a map across the file and a table. Solid is
// safely on disk, light is received and still being written.
export function ConnectionMap({ download, active }: { download: DownloadSnapshot; active: boolean }) {
  const size = download.size ?? 0;
  const segments = [...download.segments].sort((a, b) => a.start - b.start);
  const mapLabel = translate("conn_map");
  return (
    <div className="conn">
      <div className="conn-label">
        {mapLabel}
        {partSeparator()}
        {translate("active_conns", { n: download.connections })}
      </div>
      <div className="segmap" dir="ltr" role="img" aria-label={mapLabel}>
        {segments.map((s, index) => {
          const durable = step(s.durable, size);
          return <SegmentBar key={index} start={step(s.start, size)} durable={durable} pos={Math.max(durable, step(s.pos, size))} />;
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
                <ConnectionRow
                  key={index}
                  n={localizeDigits(index + 1)}
                  start={formatSize(s.start)}
                  downloaded={formatSize(s.pos - s.start)}
                  info={info}
                  on={s.active && active}
                />
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
