import type { ThemeInfo } from "../../backend/types";
import { Segmented } from "../../components/Segmented";
import { Switch } from "../../components/Switch";
import { languages, translate, type TextKey } from "../../i18n";
import { defaultThemeId } from "../../settings";
import { AnimationPreview } from "./AnimationPreview";
import { IconPicker } from "./IconPicker";
import { OptionGroup } from "./OptionGroup";
import { OptionRow } from "./OptionRow";
import type { SectionProps } from "./sectionProps";
import { ThemeGallery } from "./ThemeGallery";
import { ThemeInstaller } from "./ThemeInstaller";

const colourModes: readonly { value: string; key: TextKey }[] = [
  { value: "dark", key: "theme_dark" },
  { value: "light", key: "theme_light" },
  { value: "system", key: "theme_system" },
];

export const toolbarSkins: readonly { value: string; key: TextKey }[] = [
  { value: "default", key: "skin_default" },
  { value: "compact", key: "skin_compact" },
  { value: "pill", key: "skin_pill" },
  { value: "gradient", key: "skin_gradient" },
];

const animSpeeds: readonly { value: string; key: TextKey }[] = [
  { value: "slow", key: "anim_slow" },
  { value: "normal", key: "anim_normal" },
  { value: "fast", key: "anim_fast" },
];

const animStyles: readonly { value: string; key: TextKey }[] = [
  { value: "scale", key: "anim_scale" },
  { value: "slide", key: "anim_slide" },
  { value: "fade", key: "anim_fade" },
];

// Font names stay in their own script; the other two are texts.
export const fontOptions: readonly { value: string; label: () => string }[] = [
  { value: "auto", label: () => translate("font_auto") },
  { value: "montserrat", label: () => "Montserrat" },
  { value: "vazirmatn", label: () => "Vazirmatn (وزیرمتن)" },
  { value: "system", label: () => translate("font_system") },
];

const choices = (list: readonly { value: string; key: TextKey }[]) => list.map((c) => ({ value: c.value, label: translate(c.key) }));

// The look: colour mode, theme, icon, toolbar skin, disk widget, animations, language and font.
// Everything here edits the working copy; only removing and installing themes act at once.
export function AppearanceSection({
  settings,
  edit,
  galleryReload,
  onThemeInstalled,
  onThemeRemoved,
  onError,
}: SectionProps & {
  galleryReload: number;
  onThemeInstalled: (theme: ThemeInfo) => void;
  onThemeRemoved: (id: string) => void;
}) {
  const animations = settings.animations;
  return (
    <>
      <OptionGroup title={translate("o_g_look")}>
        <OptionRow label={translate("theme_mode")} stacked>
          <Segmented label={translate("theme")} value={settings.theme} options={choices(colourModes)} onChange={(theme) => edit({ theme })} />
        </OptionRow>
        <OptionRow label={translate("ui_theme")} stacked>
          <ThemeGallery
            current={settings.ui_theme || defaultThemeId}
            onChange={(ui_theme) => edit({ ui_theme })}
            reloadKey={galleryReload}
            onRemoved={onThemeRemoved}
            onError={onError}
          />
        </OptionRow>
        <OptionRow label={translate("o_app_icon")} hint={translate("o_app_icon_hint")} stacked>
          <IconPicker value={settings.app_icon} onChange={(app_icon) => edit({ app_icon })} />
        </OptionRow>
        <OptionRow label={translate("toolbar_skin")}>
          <select aria-label={translate("toolbar_skin")} value={settings.skin} onChange={(e) => edit({ skin: e.target.value })}>
            {toolbarSkins.map((skin) => (
              <option key={skin.value} value={skin.value}>
                {translate(skin.key)}
              </option>
            ))}
          </select>
        </OptionRow>
        <OptionRow label={translate("disk_widget")}>
          <Switch on={settings.show_disk_widget} onChange={(on) => edit({ show_disk_widget: on })} label={translate("disk_widget")} />
        </OptionRow>
      </OptionGroup>

      <OptionGroup title={translate("theme_install_title")}>
        <OptionRow label={translate("theme_install_file")} hint={translate("theme_install_hint")}>
          <ThemeInstaller onInstalled={onThemeInstalled} onError={onError} />
        </OptionRow>
      </OptionGroup>

      <OptionGroup title={translate("o_anim")}>
        <OptionRow label={translate("o_anim_on")} hint={translate("o_anim_on_hint")}>
          <Switch on={animations} onChange={(on) => edit({ animations: on })} label={translate("o_anim_on")} />
        </OptionRow>
        <OptionRow label={translate("o_anim_speed")} stacked>
          <Segmented
            label={translate("o_anim_speed")}
            value={settings.anim_speed}
            options={choices(animSpeeds)}
            disabled={!animations}
            onChange={(anim_speed) => edit({ anim_speed })}
          />
        </OptionRow>
        <OptionRow label={translate("o_anim_style")} stacked>
          <Segmented
            label={translate("o_anim_style")}
            value={settings.anim_style}
            options={choices(animStyles)}
            disabled={!animations}
            onChange={(anim_style) => edit({ anim_style })}
          />
        </OptionRow>
        {animations && (
          <OptionRow>
            <AnimationPreview speed={settings.anim_speed} style={settings.anim_style} />
          </OptionRow>
        )}
      </OptionGroup>

      <OptionGroup title={translate("o_g_region")}>
        <OptionRow label={translate("language")}>
          <select aria-label={translate("language")} value={settings.language} onChange={(e) => edit({ language: e.target.value })}>
            {languages.map((language) => (
              <option key={language.id} value={language.id}>
                {language.label}
              </option>
            ))}
          </select>
        </OptionRow>
        <OptionRow label={translate("font")}>
          <select aria-label={translate("font")} value={settings.font} onChange={(e) => edit({ font: e.target.value })}>
            {fontOptions.map((font) => (
              <option key={font.value} value={font.value}>
                {font.label()}
              </option>
            ))}
          </select>
        </OptionRow>
      </OptionGroup>
    </>
  );
}
