// The languages a voice can be recorded in, with their native names and the
// passage shown to be read aloud.

export interface RecordingLanguage {
  locale: string;
  name: string;
  passage: string;
}

export const RECORDING_LANGUAGES: readonly RecordingLanguage[] = [
  { locale: 'zh-CN', name: '简体中文', passage: '欢迎使用 Folivox。在这里，你可以用自己的声音朗读喜欢的书，让每一个故事都带着熟悉的温度，陪你度过安静的阅读时光。' },
  { locale: 'zh-TW', name: '繁體中文', passage: '歡迎使用 Folivox。在這裡，你可以用自己的聲音朗讀喜歡的書，讓每一個故事都帶著熟悉的溫度，陪你度過安靜的閱讀時光。' },
  { locale: 'en-US', name: 'English', passage: 'Welcome to Folivox. Here you can hear the books you love read in your own voice, so that every story sounds familiar and keeps you company through quiet hours of reading.' },
  { locale: 'ar-SA', name: 'العربية', passage: 'مرحبًا بك في Folivox. هنا يمكنك الاستماع إلى الكتب التي تحبها بصوتك أنت، لتبدو كل قصة مألوفة وترافقك في ساعات القراءة الهادئة.' },
  { locale: 'es-ES', name: 'Español', passage: 'Bienvenido a Folivox. Aquí puedes escuchar los libros que amas leídos con tu propia voz, para que cada historia suene familiar y te acompañe en tus horas de lectura.' },
  { locale: 'pt-BR', name: 'Português', passage: 'Bem-vindo ao Folivox. Aqui você pode ouvir os livros que ama lidos com a sua própria voz, para que cada história soe familiar e faça companhia nas suas horas de leitura.' },
  { locale: 'de-DE', name: 'Deutsch', passage: 'Willkommen bei Folivox. Hier hörst du deine Lieblingsbücher mit deiner eigenen Stimme, damit jede Geschichte vertraut klingt und dich durch ruhige Lesestunden begleitet.' },
  { locale: 'fr-FR', name: 'Français', passage: 'Bienvenue sur Folivox. Ici, vous pouvez écouter les livres que vous aimez lus avec votre propre voix, pour que chaque histoire sonne familière et vous accompagne pendant vos heures de lecture.' },
  { locale: 'ru-RU', name: 'Русский', passage: 'Добро пожаловать в Folivox. Здесь вы можете слушать любимые книги своим собственным голосом, чтобы каждая история звучала знакомо и сопровождала вас в тихие часы чтения.' },
  { locale: 'it-IT', name: 'Italiano', passage: 'Benvenuto in Folivox. Qui puoi ascoltare i libri che ami letti con la tua voce, perché ogni storia suoni familiare e ti faccia compagnia nelle ore di lettura.' },
  { locale: 'ko-KR', name: '한국어', passage: 'Folivox에 오신 것을 환영합니다. 여기에서는 좋아하는 책을 나만의 목소리로 들을 수 있어, 모든 이야기가 친숙하게 들리고 조용한 독서 시간을 함께합니다.' },
  { locale: 'ja-JP', name: '日本語', passage: 'Folivoxへようこそ。ここでは、好きな本を自分の声で聴くことができます。どの物語も身近に感じられ、静かな読書の時間に寄り添います。' },
  { locale: 'ms-MY', name: 'Bahasa Melayu', passage: 'Selamat datang ke Folivox. Di sini anda boleh mendengar buku kegemaran anda dibacakan dengan suara anda sendiri, supaya setiap cerita terasa akrab dan menemani waktu membaca anda.' },
  { locale: 'th-TH', name: 'ไทย', passage: 'ยินดีต้อนรับสู่ Folivox ที่นี่คุณสามารถฟังหนังสือที่คุณรักด้วยเสียงของคุณเอง ให้ทุกเรื่องราวฟังดูคุ้นเคยและอยู่เป็นเพื่อนในยามอ่านหนังสือ' },
  { locale: 'hu-HU', name: 'Magyar', passage: 'Üdvözöljük a Folivoxban. Itt a kedvenc könyveidet a saját hangodon hallgathatod, hogy minden történet ismerősen szóljon és elkísérjen a csendes olvasási órákban.' },
  { locale: 'hi-IN', name: 'हिन्दी', passage: 'Folivox में आपका स्वागत है। यहाँ आप अपनी पसंदीदा किताबें अपनी ही आवाज़ में सुन सकते हैं, ताकि हर कहानी जानी-पहचानी लगे और पढ़ने के शांत पलों में आपका साथ दे।' },
  { locale: 'fil-PH', name: 'Filipino', passage: 'Maligayang pagdating sa Folivox. Dito maaari mong pakinggan ang mga aklat na mahal mo sa sarili mong boses, upang ang bawat kuwento ay maging pamilyar at samahan ka sa oras ng pagbabasa.' },
  { locale: 'vi-VN', name: 'Tiếng Việt', passage: 'Chào mừng bạn đến với Folivox. Tại đây bạn có thể nghe những cuốn sách yêu thích bằng chính giọng nói của mình, để mỗi câu chuyện trở nên thân quen và đồng hành cùng bạn.' },
  { locale: 'pl-PL', name: 'Polski', passage: 'Witamy w Folivox. Tutaj możesz słuchać ulubionych książek czytanych własnym głosem, aby każda historia brzmiała znajomo i towarzyszyła ci w spokojnych chwilach lektury.' },
  { locale: 'da-DK', name: 'Dansk', passage: 'Velkommen til Folivox. Her kan du høre de bøger, du holder af, læst med din egen stemme, så hver historie lyder velkendt og holder dig med selskab, mens du læser.' },
  { locale: 'cs-CZ', name: 'Čeština', passage: 'Vítejte ve Folivoxu. Zde můžete poslouchat své oblíbené knihy čtené vlastním hlasem, aby každý příběh zněl povědomě a provázel vás tichými chvílemi čtení.' },
  { locale: 'bg-BG', name: 'Български', passage: 'Добре дошли във Folivox. Тук можете да слушате любимите си книги, прочетени с вашия собствен глас, за да звучи всяка история позната и да ви прави компания.' },
];

/** The interface language's locale when listed, else the first of the same language, else "en-US". */
export function defaultRecordingLocale(uiLanguage: string | undefined): string {
  const wanted = (uiLanguage ?? '').replace('_', '-').toLowerCase();
  const exact = RECORDING_LANGUAGES.find((l) => l.locale.toLowerCase() === wanted);
  if (exact) return exact.locale;
  const base = wanted.split('-')[0];
  return RECORDING_LANGUAGES.find((l) => l.locale.split('-')[0]!.toLowerCase() === base)?.locale ?? 'en-US';
}

export const recordingLanguage = (locale: string): RecordingLanguage =>
  RECORDING_LANGUAGES.find((l) => l.locale === locale) ?? RECORDING_LANGUAGES[2]!;

/** The region part of a voice's locale for its label ("zh-CN" → "CN"); "CN" when there is none. */
export function languageLabel(lang: string | undefined): string {
  if (!lang) return 'CN';
  const parts = lang.split(/[-_]/);
  return parts.length > 1 ? parts[parts.length - 1]!.toUpperCase() : lang;
}
