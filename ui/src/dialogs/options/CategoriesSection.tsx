import { IconPlus, IconTrash } from "@tabler/icons-react";
import type { Category } from "../../backend/types";
import { CategoryIcon, categoryIconIds } from "../../components/CategoryIcon";
import { categoryLabel, translate, type TextKey } from "../../i18n";
import { ListField } from "./ListField";
import { OptionRow } from "./OptionRow";
import type { SectionProps } from "./sectionProps";

// An icon is offered under the name of the built-in category it is drawn for (the folder icon under
// "Folder"), in the page's language.
const iconNames: Record<(typeof categoryIconIds)[number], TextKey> = {
  music: "cat_musics",
  compressed: "cat_compressed",
  video: "cat_videos",
  program: "cat_programs",
  document: "cat_documents",
  apk: "cat_apks",
  image: "cat_images",
  folder: "folder",
};

// The category list beside the editor of the selected category. Built-in categories can be
// renamed and changed but not deleted.
export function CategoriesSection({
  settings,
  edit,
  selected,
  onSelect,
}: SectionProps & { selected: number; onSelect: (index: number) => void }) {
  const categories = settings.categories;
  const category = categories[selected] as Category | undefined;

  const editCategory = (patch: Partial<Category>) =>
    edit({ categories: categories.map((c, i) => (i === selected ? { ...c, ...patch } : c)) });

  const addCategory = () => {
    const name = translate("o_new_cat");
    edit({ categories: [...categories, { name, icon: "folder", extensions: [], sites: [], sub_dir: name, builtin: false }] });
    onSelect(categories.length);
  };

  const deleteCategory = () => {
    edit({ categories: categories.filter((_, i) => i !== selected) });
    onSelect(0);
  };

  return (
    <div className="cat-layout">
      <div className="cat-list">
        {categories.map((c, index) => (
          <button
            key={index}
            type="button"
            className={index === selected ? "cat-row on" : "cat-row"}
            aria-current={index === selected || undefined}
            onClick={() => onSelect(index)}
          >
            <CategoryIcon icon={c.icon} size={16} />
            <span dir="auto">{categoryLabel(c.name)}</span>
          </button>
        ))}
        <button type="button" className="cat-row cat-add" onClick={addCategory}>
          <IconPlus size={16} stroke={1.75} />
          <span>{translate("o_add_cat")}</span>
        </button>
      </div>
      {category && (
        <div className="opt-card cat-editor">
          <OptionRow label={translate("o_name")} stacked>
            <input
              type="text"
              dir="auto"
              aria-label={translate("o_name")}
              value={category.name}
              onChange={(e) => editCategory({ name: e.target.value })}
            />
          </OptionRow>
          <OptionRow label={translate("o_icon")}>
            <span className="icon-choice">
              <CategoryIcon icon={category.icon} size={18} />
              <select aria-label={translate("o_icon")} value={category.icon} onChange={(e) => editCategory({ icon: e.target.value })}>
                {categoryIconIds.map((id) => (
                  <option key={id} value={id}>
                    {translate(iconNames[id])}
                  </option>
                ))}
              </select>
            </span>
          </OptionRow>
          <OptionRow label={translate("o_types")} stacked>
            <ListField
              key={`types-${selected}`}
              label={translate("o_types")}
              value={category.extensions}
              dropLeadingPoint
              onChange={(extensions) => editCategory({ extensions })}
            />
          </OptionRow>
          <OptionRow label={translate("o_sites")} stacked>
            <ListField
              key={`sites-${selected}`}
              label={translate("o_sites")}
              value={category.sites}
              dropLeadingPoint={false}
              placeholder="example.com cdn.example.org"
              onChange={(sites) => editCategory({ sites })}
            />
          </OptionRow>
          <OptionRow label={translate("o_cat_folder")} stacked>
            <input
              type="text"
              dir="auto"
              aria-label={translate("o_cat_folder")}
              value={category.sub_dir}
              onChange={(e) => editCategory({ sub_dir: e.target.value })}
            />
          </OptionRow>
          {!category.builtin && (
            <div className="opt-row">
              <button type="button" className="btn small danger" onClick={deleteCategory}>
                <IconTrash size={15} stroke={1.75} />
                {translate("o_del_cat")}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
