// The voice languages: native name, the i18n key of the English name and the
// greeting a system voice speaks as its sample.

export interface VoiceLanguage {
  locale: string;
  nativeName: string;
  nameKey: string;
  greeting: string;
}

const row = (locale: string, nativeName: string, nameKey: string, greeting: string): VoiceLanguage => ({
  locale,
  nativeName,
  nameKey,
  greeting,
});

export const VOICE_LANGUAGES: readonly VoiceLanguage[] = [
  row('zh-CN', '中文', 'lang_chinese', '你好，很高兴为你朗读接下来的内容'),
  row('en-US', 'English', 'lang_english', "Hello, it's my pleasure to read you the following"),
  row('it-IT', 'Italiano', 'lang_italian', 'Ciao, è un piacere leggerti il testo che segue'),
  row('sv-SE', 'Svenska', 'lang_swedish', 'Hej, det är ett nöje att läsa följande för dig'),
  row('fr-CA', 'Français (Canada)', 'lang_french_canada', "Bonjour, c'est un plaisir de vous lire la suite"),
  row('ms-MY', 'Bahasa Melayu', 'lang_malay', 'Helo, saya berbesar hati membacakan kandungan berikut untuk anda'),
  row('de-DE', 'Deutsch', 'lang_german', 'Hallo, es ist mir eine Freude, Ihnen Folgendes vorzulesen'),
  row('en-GB', 'English (UK)', 'lang_english_uk', "Hello, it's my pleasure to read you the following"),
  row('he-IL', 'עברית', 'lang_hebrew', 'שלום, זה העונג שלי להקריא לך את הטקסט הבא'),
  row('en-AU', 'English (Australia)', 'lang_english_australia', "G'day, it's my pleasure to read you the following"),
  row('id-ID', 'Bahasa Indonesia', 'lang_indonesian', 'Halo, dengan senang hati saya membacakan isi berikut untuk Anda'),
  row('fr-FR', 'Français', 'lang_french', "Bonjour, c'est un plaisir de vous lire la suite"),
  row('bg-BG', 'Български', 'lang_bulgarian', 'Здравейте, за мен е удоволствие да ви прочета следващия текст'),
  row('es-ES', 'Español', 'lang_spanish', 'Hola, es un placer leerte lo que sigue'),
  row('es-MX', 'Español (México)', 'lang_spanish_mexico', 'Hola, es un gusto leerte lo que sigue'),
  row('fi-FI', 'Suomi', 'lang_finnish', 'Hei, on ilo lukea sinulle seuraava teksti'),
  row('pt-BR', 'Português (Brasil)', 'lang_portuguese', 'Olá, é um prazer ler para você o conteúdo a seguir'),
  row('nl-BE', 'Nederlands (België)', 'lang_dutch_belgium', 'Hallo, het is mij een genoegen u het volgende voor te lezen'),
  row('ja-JP', '日本語', 'lang_japanese', 'こんにちは、これからの内容を読み上げます'),
  row('ro-RO', 'Română', 'lang_romanian', 'Bună, îmi face plăcere să vă citesc textul următor'),
  row('pt-PT', 'Português (Portugal)', 'lang_portuguese_portugal', 'Olá, é um prazer ler-lhe o conteúdo seguinte'),
  row('th-TH', 'ไทย', 'lang_thai', 'สวัสดี ยินดีที่จะอ่านเนื้อหาต่อไปนี้ให้คุณฟัง'),
  row('hr-HR', 'Hrvatski', 'lang_croatian', 'Bok, zadovoljstvo mi je pročitati vam sljedeći tekst'),
  row('sk-SK', 'Slovenčina', 'lang_slovak', 'Dobrý deň, je mi potešením prečítať vám nasledujúci text'),
  row('hi-IN', 'हिन्दी', 'lang_hindi', 'नमस्ते, आगे की सामग्री आपको पढ़कर सुनाना मेरे लिए खुशी की बात है'),
  row('ta-IN', 'தமிழ்', 'lang_tamil', 'வணக்கம், பின்வரும் உள்ளடக்கத்தை உங்களுக்கு வாசிப்பதில் மகிழ்ச்சி'),
  row('uk-UA', 'Українська', 'lang_ukrainian', 'Привіт, мені приємно прочитати вам наступний текст'),
  row('vi-VN', 'Tiếng Việt', 'lang_vietnamese', 'Xin chào, rất vui được đọc cho bạn nội dung sau đây'),
  row('ar-001', 'العربية', 'lang_arabic', 'مرحبًا، يسعدني أن أقرأ لك ما يلي'),
  row('ar-SA', 'العربية (السعودية)', 'lang_arabic_saudi', 'مرحبًا، يسعدني أن أقرأ لك ما يلي'),
  row('el-GR', 'Ελληνικά', 'lang_greek', 'Γεια σας, είναι χαρά μου να σας διαβάσω τα παρακάτω'),
  row('ru-RU', 'Русский', 'lang_russian', 'Здравствуйте, мне приятно прочитать вам следующий текст'),
  row('en-IE', 'English (Ireland)', 'lang_english_ireland', "Hello, it's my pleasure to read you the following"),
  row('ca-ES', 'Català', 'lang_catalan', 'Hola, és un plaer llegir-te el que segueix'),
  row('nb-NO', 'Norsk bokmål', 'lang_norwegian', 'Hei, det er en glede å lese følgende for deg'),
  row('en-IN', 'English (India)', 'lang_english_india', "Hello, it's my pleasure to read you the following"),
  row('da-DK', 'Dansk', 'lang_danish', 'Hej, det er en fornøjelse at læse følgende op for dig'),
  row('en-ZA', 'English (South Africa)', 'lang_english_south_africa', "Hello, it's my pleasure to read you the following"),
  row('hu-HU', 'Magyar', 'lang_hungarian', 'Helló, örömmel felolvasom önnek a következőket'),
  row('nl-NL', 'Nederlands', 'lang_dutch', 'Hallo, het is mij een genoegen je het volgende voor te lezen'),
  row('tr-TR', 'Türkçe', 'lang_turkish', 'Merhaba, aşağıdaki metni size okumaktan mutluluk duyarım'),
  row('ko-KR', '한국어', 'lang_korean', '안녕하세요, 다음 내용을 읽어 드리게 되어 기쁩니다'),
  row('pl-PL', 'Polski', 'lang_polish', 'Cześć, z przyjemnością przeczytam ci następujący tekst'),
  row('cs-CZ', 'Čeština', 'lang_czech', 'Dobrý den, je mi potěšením přečíst vám následující text'),
  row('zh-HK', '中文（香港）', 'lang_chinese_hongkong', '你好，很高興為你朗讀接下來的內容'),
  row('zh-TW', '中文（台灣）', 'lang_chinese_taiwan', '你好，很高興為你朗讀接下來的內容'),
  row('es-US', 'Español (EE. UU.)', 'lang_spanish_us', 'Hola, es un placer leerte lo que sigue'),
  row('fil-PH', 'Filipino', 'lang_filipino', 'Kumusta, ikinagagalak kong basahin sa iyo ang sumusunod. Maligayang pagdating sa Folivox'),
  row('te-IN', 'తెలుగు', 'lang_telugu', 'నమస్కారం, కింది విషయాన్ని మీకు చదివి వినిపించడం నాకు ఆనందం'),
  row('bn-IN', 'বাংলা', 'lang_bengali', 'নমস্কার, নিচের লেখাটি আপনাকে পড়ে শোনাতে পেরে আমি আনন্দিত'),
  row('kn-IN', 'ಕನ್ನಡ', 'lang_kannada', 'ನಮಸ್ಕಾರ, ಮುಂದಿನ ವಿಷಯವನ್ನು ನಿಮಗೆ ಓದಿ ಹೇಳಲು ಸಂತೋಷವಾಗುತ್ತದೆ'),
  row('sl-SI', 'Slovenščina', 'lang_slovenian', 'Pozdravljeni, v veselje mi je, da vam preberem naslednje besedilo'),
  row('yue-HK', '粵語', 'lang_cantonese', '你好，好開心為你讀出以下嘅內容'),
];

/** English names of the languages the locale files did not have yet. */
export const VOICE_LANGUAGE_ENGLISH: Record<string, string> = {
  lang_swedish: 'Swedish', lang_french_canada: 'French (Canada)', lang_malay: 'Malay', lang_english_uk: 'English (UK)',
  lang_hebrew: 'Hebrew', lang_english_australia: 'English (Australia)', lang_indonesian: 'Indonesian', lang_bulgarian: 'Bulgarian',
  lang_spanish_mexico: 'Spanish (Mexico)', lang_finnish: 'Finnish', lang_dutch_belgium: 'Dutch (Belgium)', lang_romanian: 'Romanian',
  lang_portuguese_portugal: 'Portuguese (Portugal)', lang_croatian: 'Croatian', lang_slovak: 'Slovak', lang_hindi: 'Hindi',
  lang_tamil: 'Tamil', lang_ukrainian: 'Ukrainian', lang_arabic: 'Arabic', lang_arabic_saudi: 'Arabic (Saudi Arabia)',
  lang_greek: 'Greek', lang_english_ireland: 'English (Ireland)', lang_catalan: 'Catalan', lang_norwegian: 'Norwegian',
  lang_english_india: 'English (India)', lang_danish: 'Danish', lang_english_south_africa: 'English (South Africa)',
  lang_hungarian: 'Hungarian', lang_dutch: 'Dutch', lang_turkish: 'Turkish', lang_polish: 'Polish', lang_czech: 'Czech',
  lang_chinese_hongkong: 'Chinese (Hong Kong)', lang_chinese_taiwan: 'Chinese (Taiwan)', lang_spanish_us: 'Spanish (US)',
  lang_filipino: 'Filipino', lang_telugu: 'Telugu', lang_bengali: 'Bengali', lang_kannada: 'Kannada', lang_slovenian: 'Slovenian',
  lang_cantonese: 'Cantonese',
};

const byLocale = new Map(VOICE_LANGUAGES.map((l) => [l.locale.toLowerCase(), l]));

const DEFAULT_LOCALES: Record<string, string> = {
  en: 'en-US', zh: 'zh-CN', es: 'es-ES', pt: 'pt-BR', de: 'de-DE', fr: 'fr-FR', ja: 'ja-JP', ko: 'ko-KR', tr: 'tr-TR', ru: 'ru-RU',
  nl: 'nl-NL', cs: 'cs-CZ', ar: 'ar-SA', pl: 'pl-PL', el: 'el-GR', vi: 'vi-VN', id: 'id-ID', ms: 'ms-MY', th: 'th-TH',
};

/** A bare language as its default locale; a tag with a region stays as it is; nothing gives "zh-CN". */
export function defaultLocaleOf(lang: string | null | undefined): string {
  const tag = (lang ?? '').trim().replace(/_/g, '-');
  if (!tag) return 'zh-CN';
  if (tag.includes('-')) return tag;
  return DEFAULT_LOCALES[tag.toLowerCase()] ?? tag;
}

/** The primary language subtag, lower case. */
export const primaryLanguage = (lang: string | null | undefined): string => (lang ?? '').trim().split(/[-_]/)[0]!.toLowerCase();

/** The table's row of a locale, else of the bare language's default locale, else of the first locale of that language. */
export function voiceLanguageOf(lang: string | null | undefined): VoiceLanguage | undefined {
  const tag = (lang ?? '').trim().replace(/_/g, '-');
  if (!tag) return undefined;
  const exact = byLocale.get(tag.toLowerCase()) ?? byLocale.get(defaultLocaleOf(tag).toLowerCase());
  if (exact) return exact;
  const primary = primaryLanguage(tag);
  return VOICE_LANGUAGES.find((l) => primaryLanguage(l.locale) === primary);
}

/** The flag emoji of a locale's region, when it has a two-letter one. */
export function flagOf(lang: string | null | undefined): string | undefined {
  const parts = defaultLocaleOf(lang).split('-');
  const region = parts.slice(1).find((p) => /^[A-Za-z]{2}$/.test(p));
  if (!region) return undefined;
  return String.fromCodePoint(...[...region.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}
