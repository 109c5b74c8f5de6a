import { localeTag } from "../i18n/language";

// The history of releases that What's new shows, newest first, in both languages. The running
// version (APP_VERSION) is the first entry.

export type ChangeKind = "new" | "improved" | "fixed" | "security";

export interface Change {
  kind: ChangeKind;
  en: string;
  fa: string;
}

export interface Release {
  version: string;
  // Year, month and day joined by hyphens.
  date: string;
  title: { en: string; fa: string };
  changes: Change[];
}

export const releaseNotes: readonly Release[] = [
  {
    version: "0.8.1",
    date: "2025-03-07",
    title: { en: "Steadier streams", fa: "پخش‌های پایدارتر" },
    changes: [
      { kind: "fixed", en: "Stream downloads resume after a connection drop without fetching finished pieces again.", fa: "دانلود پخش‌ها پس از قطع اتصال بدون دریافت دوباره قطعه‌های کامل‌شده ادامه می‌یابد." },
      { kind: "fixed", en: "The Add dialog no longer shows a file name from an address you already replaced.", fa: "پنجره افزودن دیگر نام فایلِ نشانی‌ای را که جایگزین کرده‌اید نشان نمی‌دهد." },
      { kind: "improved", en: "Quality names of streams show the size Vyk expects for each one.", fa: "نام کیفیت‌های پخش، حجمی را که Vyk برای هر کدام انتظار دارد نشان می‌دهد." },
      { kind: "security", en: "Theme files are checked more strictly before they are installed.", fa: "فایل‌های پوسته پیش از نصب سخت‌گیرانه‌تر بررسی می‌شوند." },
    ],
  },
  {
    version: "0.8.0",
    date: "2025-02-20",
    title: { en: "Video streams and themes", fa: "پخش‌های ویدیویی و پوسته‌ها" },
    changes: [
      { kind: "new", en: "Download HLS video streams: choose a quality and get one file.", fa: "دانلود پخش‌های ویدیویی HLS: کیفیت را انتخاب کنید و یک فایل بگیرید." },
      { kind: "new", en: "Install themes signed by Veltrix and switch between them in Options.", fa: "پوسته‌های امضاشده Veltrix را نصب کنید و در گزینه‌ها بین آن‌ها جابه‌جا شوید." },
      { kind: "new", en: "Eight app icons to choose from.", fa: "هشت نماد برنامه برای انتخاب." },
      { kind: "new", en: "Animation speed and style, with a preview.", fa: "سرعت و سبک پویانمایی، همراه با پیش‌نمایش." },
      { kind: "improved", en: "The Properties window can shrink into a tray icon that shows its progress.", fa: "پنجره ویژگی‌ها می‌تواند به نمادی در سینی سیستم تبدیل شود که پیشرفت را نشان می‌دهد." },
      { kind: "improved", en: "Identify as a common browser when a server refuses download managers.", fa: "وقتی سروری مدیران دانلود را نمی‌پذیرد، خود را یک مرورگر رایج معرفی کنید." },
      { kind: "fixed", en: "Dialogs open at the right height on high-resolution screens.", fa: "پنجره‌های گفتگو روی صفحه‌های با وضوح بالا با ارتفاع درست باز می‌شوند." },
      { kind: "security", en: "Pages may load nothing but Vyk's own files.", fa: "صفحه‌ها جز فایل‌های خود Vyk چیزی بارگذاری نمی‌کنند." },
    ],
  },
  {
    version: "0.7.1",
    date: "2025-01-16",
    title: { en: "Queue fixes", fa: "اصلاح صف‌ها" },
    changes: [
      { kind: "fixed", en: "A queue started by the scheduler stops at its stop time even after a restart.", fa: "صفی که زمان‌بند آغاز کرده، حتی پس از راه‌اندازی دوباره، در زمان توقفش می‌ایستد." },
      { kind: "fixed", en: "Files removed from a queue no longer come back after Apply.", fa: "فایل‌هایی که از صف برداشته شده‌اند پس از اعمال دوباره برنمی‌گردند." },
      { kind: "improved", en: "Shut down after a queue waits 60 seconds so you can cancel it.", fa: "خاموش کردن پس از پایان صف ۶۰ ثانیه صبر می‌کند تا بتوانید آن را لغو کنید." },
    ],
  },
  {
    version: "0.7.0",
    date: "2024-12-19",
    title: { en: "Browser integration", fa: "یکپارچگی با مرورگر" },
    changes: [
      { kind: "new", en: "The Vyk Connect extension hands links from Chrome, Edge, Brave and Firefox to Vyk.", fa: "افزونه Vyk Connect پیوندها را از Chrome، Edge، Brave و Firefox به Vyk می‌سپارد." },
      { kind: "new", en: "“Download with Vyk here” in the right-click menu of folders.", fa: "«دانلود با Vyk در اینجا» در منوی راست‌کلیک پوشه‌ها." },
      { kind: "new", en: "Add many links at once from a web page's text.", fa: "افزودن چند پیوند با هم از متن یک صفحه وب." },
      { kind: "improved", en: "Links from the browser keep their referrer and cookies.", fa: "پیوندهای مرورگر ارجاع‌دهنده و کوکی‌های خود را نگه می‌دارند." },
      { kind: "improved", en: "A second start of Vyk brings the running window forward.", fa: "اجرای دوباره Vyk پنجره در حال اجرا را جلو می‌آورد." },
      { kind: "fixed", en: "File names with non-Latin letters are kept intact.", fa: "نام فایل‌های دارای حروف غیرلاتین دست‌نخورده می‌مانند." },
      { kind: "security", en: "Only this computer's user can talk to Vyk's pipe.", fa: "تنها کاربر همین رایانه می‌تواند با کانال Vyk گفتگو کند." },
    ],
  },
  {
    version: "0.6.0",
    date: "2024-11-14",
    title: { en: "Persian and right to left", fa: "فارسی و راست‌به‌چپ" },
    changes: [
      { kind: "new", en: "Vyk speaks Persian, written right to left with Persian digits.", fa: "Vyk به فارسی، راست‌به‌چپ و با ارقام فارسی صحبت می‌کند." },
      { kind: "new", en: "Choose the font, or let the language choose it.", fa: "قلم را انتخاب کنید یا بگذارید زبان آن را انتخاب کند." },
      { kind: "new", en: "Follow the system's light or dark mode.", fa: "پیروی از حالت روشن یا تیره سیستم." },
      { kind: "improved", en: "Dates in Persian use the solar calendar.", fa: "تاریخ‌ها در فارسی با تقویم خورشیدی نوشته می‌شوند." },
      { kind: "improved", en: "Toolbar skins: classic, compact, pills and gradient icons.", fa: "ظاهرهای نوار ابزار: کلاسیک، فشرده، قرصی و نمادهای گرادیانی." },
      { kind: "fixed", en: "Very long file names no longer push the list sideways.", fa: "نام‌های خیلی بلند فایل دیگر فهرست را به کنار نمی‌رانند." },
    ],
  },
  {
    version: "0.5.1",
    date: "2024-10-10",
    title: { en: "Safer resume", fa: "ادامه مطمئن‌تر" },
    changes: [
      { kind: "fixed", en: "A download cut off by a power failure is repaired at the next start.", fa: "دانلودی که با قطع برق نیمه‌کاره مانده در اجرای بعدی ترمیم می‌شود." },
      { kind: "fixed", en: "Resuming checks that the server still has the same file.", fa: "ادامه دانلود بررسی می‌کند که سرور هنوز همان فایل را دارد." },
      { kind: "improved", en: "Expired links can be given a new address without losing data.", fa: "به پیوندهای منقضی‌شده می‌توان بدون از دست رفتن داده نشانی تازه داد." },
    ],
  },
  {
    version: "0.5.0",
    date: "2024-09-26",
    title: { en: "Queues and scheduler", fa: "صف‌ها و زمان‌بند" },
    changes: [
      { kind: "new", en: "Named queues that run a set number of files at a time.", fa: "صف‌های نام‌دار که تعداد معینی فایل را هم‌زمان اجرا می‌کنند." },
      { kind: "new", en: "Start and stop queues by the clock, on chosen days or once.", fa: "آغاز و توقف صف‌ها بر اساس ساعت، در روزهای انتخابی یا یک بار." },
      { kind: "new", en: "Exit, sleep, hibernate or shut down when a queue is done.", fa: "خروج، خواب، خواب زمستانی یا خاموش کردن پس از پایان صف." },
      { kind: "new", en: "Synchronize finished files with their servers.", fa: "همگام‌سازی فایل‌های تمام‌شده با سرورهایشان." },
      { kind: "improved", en: "Failed files of a queue are tried again.", fa: "فایل‌های ناموفق یک صف دوباره امتحان می‌شوند." },
      { kind: "fixed", en: "The speed limit applies to running downloads at once.", fa: "محدودیت سرعت بی‌درنگ روی دانلودهای در حال اجرا اعمال می‌شود." },
    ],
  },
  {
    version: "0.4.0",
    date: "2024-08-15",
    title: { en: "Categories", fa: "دسته‌ها" },
    changes: [
      { kind: "new", en: "Categories sort files into folders by type and by site.", fa: "دسته‌ها فایل‌ها را بر اساس نوع و سایت در پوشه‌ها مرتب می‌کنند." },
      { kind: "new", en: "Make your own categories with their own folders.", fa: "دسته‌های خود را با پوشه‌های خودشان بسازید." },
      { kind: "new", en: "Disk cleaner: free space by deleting finished files.", fa: "پاک‌کننده دیسک: با حذف فایل‌های تمام‌شده فضا آزاد کنید." },
      { kind: "improved", en: "The disk space widget shows how full the download drive is.", fa: "ابزارک فضای دیسک نشان می‌دهد دیسک دانلود چقدر پر است." },
      { kind: "improved", en: "Drag finished files from the list into a folder.", fa: "فایل‌های تمام‌شده را از فهرست به یک پوشه بکشید." },
      { kind: "fixed", en: "Moving a finished file to another drive works.", fa: "انتقال فایل تمام‌شده به دیسکی دیگر درست کار می‌کند." },
    ],
  },
  {
    version: "0.3.0",
    date: "2024-07-04",
    title: { en: "Speed under control", fa: "سرعت در اختیار شما" },
    changes: [
      { kind: "new", en: "A global speed limit, switched from the tray.", fa: "محدودیت سرعت سراسری که از سینی سیستم روشن و خاموش می‌شود." },
      { kind: "new", en: "Speed test against a public service.", fa: "تست سرعت با یک سرویس عمومی." },
      { kind: "improved", en: "Fewer connections when a server pushes back.", fa: "اتصال‌های کمتر وقتی سرور مقاومت می‌کند." },
      { kind: "improved", en: "Idle connections help the busiest one.", fa: "اتصال‌های بیکار به پرکارترین اتصال کمک می‌کنند." },
      { kind: "fixed", en: "Downloads without a known size finish correctly.", fa: "دانلودهای بدون حجم معلوم به‌درستی تمام می‌شوند." },
    ],
  },
  {
    version: "0.2.0",
    date: "2024-05-30",
    title: { en: "The tray and the Properties window", fa: "سینی سیستم و پنجره ویژگی‌ها" },
    changes: [
      { kind: "new", en: "Vyk keeps running in the tray when its window is closed.", fa: "Vyk با بستن پنجره‌اش در سینی سیستم به کار ادامه می‌دهد." },
      { kind: "new", en: "A Properties window per download with a map of its connections.", fa: "یک پنجره ویژگی‌ها برای هر دانلود با نقشه اتصال‌هایش." },
      { kind: "new", en: "Import and export links as text files.", fa: "درون‌ریزی و برون‌بری پیوندها به‌صورت فایل متنی." },
      { kind: "improved", en: "Interrupted downloads resume when Vyk starts.", fa: "دانلودهای متوقف‌شده با شروع Vyk ادامه می‌یابند." },
      { kind: "fixed", en: "Closing Vyk during a download no longer damages the file.", fa: "بستن Vyk در میانه دانلود دیگر به فایل آسیب نمی‌زند." },
    ],
  },
  {
    version: "0.1.0",
    date: "2024-05-01",
    title: { en: "First release", fa: "نخستین نسخه" },
    changes: [
      { kind: "new", en: "Download files over several connections at once.", fa: "دانلود فایل‌ها با چند اتصال هم‌زمان." },
      { kind: "new", en: "Pause and resume where the server allows it.", fa: "توقف و ادامه هرجا که سرور اجازه دهد." },
      { kind: "new", en: "Retries of broken connections.", fa: "تلاش دوباره برای اتصال‌های قطع‌شده." },
      { kind: "new", en: "Light and dark looks.", fa: "ظاهرهای روشن و تیره." },
      { kind: "new", en: "Check for updates from the Help menu.", fa: "بررسی به‌روزرسانی از منوی راهنما." },
    ],
  },
];

// A release day as a long date of the current locale ("March 7, 2025"), taken at noon local time
// so that no time zone moves it to a neighbouring day.
export function releaseDay(date: string): string {
  return new Date(`${date}T12:00:00`).toLocaleDateString(localeTag(), { year: "numeric", month: "long", day: "numeric" });
}
