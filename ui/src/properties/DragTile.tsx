import { IconFileArrowRight } from "@tabler/icons-react";
import { backend } from "../backend";
import type { DownloadSnapshot } from "../backend/types";
import { translate } from "../i18n";

// A finished file that can be dragged out into a folder (the native side carries out the drag) or
// opened with a double click.
export function DragTile({ download, onError }: { download: DownloadSnapshot; onError: (error: unknown) => void }) {
  const hint = translate("drag_file");
  return (
    <div
      className="drag-tile"
      draggable
      title={hint}
      onDragStart={(event) => {
        event.preventDefault();
        backend.dragOut([download.id]).catch(onError);
      }}
      onDoubleClick={() => backend.openFile(download.id).catch(onError)}
    >
      <IconFileArrowRight size={30} stroke={1.5} className="dt-ico" />
      <div className="dt-txt">
        <b className="dt-name" dir="auto">
          {download.file_name}
        </b>
        <small>{hint}</small>
      </div>
    </div>
  );
}
