import {
  IconAppWindow,
  IconBrandAndroid,
  IconFile,
  IconFileText,
  IconFileZip,
  IconFolder,
  IconMusic,
  IconPhoto,
  IconVideo,
  type Icon,
} from "@tabler/icons-react";
import { memo } from "react";

// The icon ids a category may name, in the order the category editor offers them.
export const categoryIconIds = ["music", "compressed", "video", "program", "document", "apk", "image", "folder"] as const;

const icons: Readonly<Record<string, Icon>> = {
  music: IconMusic,
  compressed: IconFileZip,
  video: IconVideo,
  program: IconAppWindow,
  document: IconFileText,
  apk: IconBrandAndroid,
  image: IconPhoto,
  folder: IconFolder,
};

// Any other id, or none, draws the plain file icon. Memoized: every row of the download table
// draws one, and a row drawn again for its progress keeps its icon.
export const CategoryIcon = memo(function CategoryIcon({ icon, size }: { icon?: string | null; size: number }) {
  const Drawn = (icon && Object.hasOwn(icons, icon) ? icons[icon] : undefined) ?? IconFile;
  return <Drawn size={size} stroke={1.5} aria-hidden="true" />;
});
