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
  type TablerIcon,
} from "@tabler/icons-react";

// The icon of a category's icon id; an unknown id, or none, is a plain file.
const icons: Readonly<Record<string, TablerIcon>> = {
  music: IconMusic,
  compressed: IconFileZip,
  video: IconVideo,
  program: IconAppWindow,
  document: IconFileText,
  apk: IconBrandAndroid,
  image: IconPhoto,
  folder: IconFolder,
};

export function CategoryIcon({ icon, size }: { icon?: string | null; size: number }) {
  const Drawn = (icon && Object.hasOwn(icons, icon) ? icons[icon] : undefined) ?? IconFile;
  return <Drawn size={size} stroke={1.5} aria-hidden="true" />;
}
