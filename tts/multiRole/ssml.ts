// SSML documents of multi-role reading; every text and voice id is escaped,
// so book text can never add elements of its own.
export function escapeSsml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export interface VoiceLine {
  voiceId: string;
  text: string;
}

/** One `voice` element per line inside a `speak` element. */
export function voiceLinesSsml(lines: readonly VoiceLine[]): string {
  return `<speak>${lines.map((l) => `<voice name="${escapeSsml(l.voiceId)}">${escapeSsml(l.text)}</voice>`).join('')}</speak>`;
}

/** Plain text in an SSML stream: wrapped, so the engine reads it as text. */
export function plainTextSsml(text: string): string {
  return `<speak>${escapeSsml(text)}</speak>`;
}
