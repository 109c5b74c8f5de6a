import { en, type TextKey } from "./en";
import { persianTexts } from "./fa";
import { currentLanguage } from "./language";

function table(language: string): Readonly<Record<string, string>> {
  return language === "fa" ? persianTexts() : en;
}

export type TextValues = Readonly<Record<string, number | string>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// A text whose words follow its count {n} comes in two forms: the key's own for most counts, and
// the key with "_one" for the counts the language writes as it writes 1 (in English 1 alone).
// Persian writes a noun after any number in the singular, so its two texts are the same.
const pluralRules = new Map<string, Intl.PluralRules>();

function formFor(key: TextKey, values: TextValues | undefined): TextKey {
  const n = values?.n;
  const one = `${key}_one`;
  if (typeof n !== "number" || !Object.hasOwn(en, one)) return key;
  const language = currentLanguage();
  let rules = pluralRules.get(language);
  if (!rules) pluralRules.set(language, (rules = new Intl.PluralRules(language)));
  return rules.select(n) === "one" ? (one as TextKey) : key;
}

// The current language's text for the key, else the English one, else the key itself; an entry
// that exists is used even when empty. Placeholders with a value are filled (numbers through
// localizeDigits); those without one stay visible, braces and all. A count {n} picks the form of
// the text that its number takes.
export function translate(textKey: TextKey, values?: TextValues): string {
  const key = formFor(textKey, values);
  const own = table(currentLanguage());
  let text: string;
  if (Object.hasOwn(own, key)) text = own[key];
  else if (Object.hasOwn(en, key)) text = en[key];
  else text = key;
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return typeof value === "number" ? localizeDigits(value) : String(value);
  });
}

const PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹";

// Persian writes the decimal point as "٫" and uses its own digits. Only a point between two digits
// is a decimal point, and matches do not overlap: in "0.8.1" the 8 ends the first match, so the
// second point stays a point.
export function localizeDigits(value: number | string): string {
  const text = String(value);
  if (currentLanguage() !== "fa") return text;
  return text
    .replace(/([0-9])\.([0-9])/g, "$1\u066B$2")
    .replace(/[0-9]/g, (digit) => PERSIAN_DIGITS[Number(digit)]);
}
