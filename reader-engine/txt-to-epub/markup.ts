// Text turned into the XHTML of a chapter body.

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

export const escapeXml = (text: string) => text.replace(/[&<>"']/g, (c) => ENTITIES[c]!);

/** Paragraph texts joined so that the caller wraps them in one p element. */
export function paragraphsOf(text: string): string {
  return escapeXml(text)
    .replace(/-{8,}|_{8,}/g, '\n')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join('</p><p>');
}
