const two = (n: number) => String(n).padStart(2, '0');

function toDate(time: Date | number | string): Date {
  return time instanceof Date ? time : new Date(time);
}

/** A time as lists show it: the time of day for today, the date in front otherwise. */
export function formatDateByLocale(
  time: Date | number | string,
  language: string = typeof navigator !== 'undefined' ? navigator.language : 'en',
): string {
  const date = toDate(time);
  const now = new Date();
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const sameYear = date.getFullYear() === now.getFullYear();
  if (sameYear && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()) return clock;
  const [year, month, day] = [date.getFullYear(), date.getMonth() + 1, date.getDate()];
  let day_: string;
  if (['zh', 'zh-CN', 'zh-TW', 'ja'].includes(language)) {
    day_ = `${sameYear ? '' : `${year}年`}${month}月${day}日`;
  } else if (language === 'ko') {
    day_ = `${sameYear ? '' : `${year}년 `}${month}월 ${day}일`;
  } else {
    const options: Intl.DateTimeFormatOptions = sameYear
      ? { month: 'short', day: 'numeric' }
      : { year: 'numeric', month: 'short', day: 'numeric' };
    let formatter: Intl.DateTimeFormat;
    try {
      formatter = new Intl.DateTimeFormat(language, options);
    } catch {
      formatter = new Intl.DateTimeFormat('en', options);
    }
    day_ = formatter.format(date);
  }
  return `${day_} ${clock}`;
}

export function formatLogTime(time: Date | number | string = new Date()): string {
  const d = toDate(time);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
