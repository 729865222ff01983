// Book CSS read the way a browser's CSS parser reads it, so that every form
// that loads something (url(), @import, image-set() and the like) is found
// whatever its spacing, comments, escapes or missing closers.

export type TokenKind = 'space' | 'comment' | 'string' | 'url' | 'bad-url' | 'function' | 'at' | 'ident' | 'other';

export interface Token {
  kind: TokenKind;
  /** The text as written. */
  raw: string;
  /** Escapes resolved: a string's or url's contents, a name's letters. */
  value: string;
}

const isNewline = (c: string) => c === '\n' || c === '\r' || c === '\f';
const isSpace = (c: string) => c === ' ' || c === '\t' || isNewline(c);
const isHex = (c: string) => /^[0-9a-fA-F]$/.test(c);
const isNameStart = (c: string) => /^[A-Za-z_]$/.test(c) || c.charCodeAt(0) >= 0x80;
const isName = (c: string) => isNameStart(c) || /^[0-9-]$/.test(c);
const validEscape = (css: string, i: number) => css[i] === '\\' && i + 1 < css.length && !isNewline(css[i + 1]!);

/** Reads the escape at `i` (the backslash); answers the code point's text and the index after it. */
function escape(css: string, i: number): [string, number] {
  let j = i + 1;
  if (j >= css.length) return ['\uFFFD', j];
  if (!isHex(css[j]!)) return [String.fromCodePoint(css.codePointAt(j)!), j + (css.codePointAt(j)! > 0xffff ? 2 : 1)];
  let hex = '';
  while (j < css.length && hex.length < 6 && isHex(css[j]!)) hex += css[j++];
  if (j < css.length && isSpace(css[j]!)) j += css[j] === '\r' && css[j + 1] === '\n' ? 2 : 1;
  const code = parseInt(hex, 16);
  return [code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : '\uFFFD', j];
}

function startsName(css: string, i: number): boolean {
  const c = css[i];
  if (c === undefined) return false;
  if (c === '-') {
    const d = css[i + 1];
    return d !== undefined && (isNameStart(d) || d === '-' || validEscape(css, i + 1));
  }
  return isNameStart(c) || validEscape(css, i);
}

function readName(css: string, i: number): [string, number] {
  let value = '';
  while (i < css.length) {
    if (validEscape(css, i)) {
      const [text, next] = escape(css, i);
      value += text;
      i = next;
    } else if (isName(css[i]!)) value += css[i++];
    else break;
  }
  return [value, i];
}

function readString(css: string, i: number): [Token, number] {
  const quote = css[i]!;
  let j = i + 1;
  let value = '';
  while (j < css.length) {
    const c = css[j]!;
    if (c === quote) return [{ kind: 'string', raw: css.slice(i, j + 1), value }, j + 1];
    // an unescaped line break ends a bad string before the break
    if (isNewline(c)) return [{ kind: 'other', raw: css.slice(i, j), value }, j];
    if (c === '\\') {
      if (j + 1 >= css.length) j++;
      else if (isNewline(css[j + 1]!)) j += css[j + 1] === '\r' && css[j + 2] === '\n' ? 3 : 2;
      else {
        const [text, next] = escape(css, j);
        value += text;
        j = next;
      }
      continue;
    }
    value += c;
    j++;
  }
  // the end of the text closes a string
  return [{ kind: 'string', raw: css.slice(i), value }, j];
}

// After "url(" and any spaces: an unquoted address up to ")" or the end.
function readUrl(css: string, start: number, i: number): [Token, number] {
  let value = '';
  while (i < css.length) {
    const c = css[i]!;
    if (c === ')') return [{ kind: 'url', raw: css.slice(start, i + 1), value }, i + 1];
    if (isSpace(c)) {
      let j = i;
      while (j < css.length && isSpace(css[j]!)) j++;
      if (j >= css.length || css[j] === ')') return [{ kind: 'url', raw: css.slice(start, Math.min(j + 1, css.length)), value }, j + 1];
      return badUrl(css, start, j);
    }
    if (c === '"' || c === "'" || c === '(' || c.charCodeAt(0) < 0x20 || c === '\u007f') return badUrl(css, start, i);
    if (c === '\\') {
      if (!validEscape(css, i)) return badUrl(css, start, i);
      const [text, next] = escape(css, i);
      value += text;
      i = next;
      continue;
    }
    value += c;
    i++;
  }
  return [{ kind: 'url', raw: css.slice(start), value }, i];
}

function badUrl(css: string, start: number, i: number): [Token, number] {
  while (i < css.length && css[i] !== ')') i += validEscape(css, i) ? 2 : 1;
  return [{ kind: 'bad-url', raw: css.slice(start, i + 1), value: '' }, i + 1];
}

export function tokenize(css: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      const stop = end < 0 ? css.length : end + 2;
      out.push({ kind: 'comment', raw: css.slice(i, stop), value: '' });
      i = stop;
    } else if (isSpace(c)) {
      let j = i;
      while (j < css.length && isSpace(css[j]!)) j++;
      out.push({ kind: 'space', raw: css.slice(i, j), value: ' ' });
      i = j;
    } else if (c === '"' || c === "'") {
      const [token, next] = readString(css, i);
      out.push(token);
      i = next;
    } else if (c === '@' && startsName(css, i + 1)) {
      const [value, next] = readName(css, i + 1);
      out.push({ kind: 'at', raw: css.slice(i, next), value: value.toLowerCase() });
      i = next;
    } else if (startsName(css, i)) {
      const [value, next] = readName(css, i);
      const name = value.toLowerCase();
      if (css[next] !== '(') {
        out.push({ kind: 'ident', raw: css.slice(i, next), value: name });
        i = next;
        continue;
      }
      let j = next + 1;
      if (name === 'url') {
        while (j < css.length && isSpace(css[j]!)) j++;
        if (css[j] !== '"' && css[j] !== "'") {
          const [token, after] = readUrl(css, i, j);
          out.push(token);
          i = after;
          continue;
        }
        j = next + 1;
      }
      out.push({ kind: 'function', raw: css.slice(i, j), value: name });
      i = j;
    } else {
      out.push({ kind: 'other', raw: c, value: c });
      i++;
    }
  }
  return out;
}

/** What a reference becomes: a new address, the same one, or null to remove its rule or value. */
export type MapReference = (ref: string) => string | null;

// Functions whose quoted arguments are addresses the browser loads.
const LOADING_FUNCTIONS = new Set(['url', 'src']);
const IMAGE_FUNCTIONS = new Set(['image-set', '-webkit-image-set', 'image', 'cross-fade', '-webkit-cross-fade']);

const quoted = (ref: string) => `"${ref.replace(/["\\]/g, '\\$&').replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
const meaningful = (t: Token) => t.kind !== 'space' && t.kind !== 'comment';

/** Index just past the ")" that closes the function opened at `start`. */
function closing(tokens: Token[], start: number): number {
  let depth = 0;
  for (let i = start; i < tokens.length; i++) {
    const t = tokens[i]!;
    if (t.kind === 'function' || (t.kind === 'other' && t.raw === '(')) depth++;
    else if (t.kind === 'other' && t.raw === ')' && --depth === 0) return i + 1;
  }
  return tokens.length;
}

/** Every address the CSS would load, in order. */
export function cssReferences(css: string): string[] {
  const refs: string[] = [];
  mapCSSReferences(css, (ref) => (refs.push(ref), ref));
  return refs;
}

/**
 * The CSS with each loading reference passed through `map`. A removed url()
 * becomes `none`, a removed @import goes with its rule, and an image function
 * holding a removed address is renamed so that the declaration is dropped.
 */
export function mapCSSReferences(css: string, map: MapReference): string {
  const tokens = tokenize(css);
  let out = '';
  // open functions and parentheses; an image function's own quoted arguments are addresses
  const open: { image: boolean; at: number; name: string; blocked: boolean }[] = [];
  // a reference token rewritten in place: a url() token or a quoted argument
  const rewrite = (t: Token): string | null => {
    const ref = map(t.value);
    if (ref === null) return null;
    if (ref === t.value) return t.raw;
    return t.kind === 'url' ? `url(${quoted(ref)})` : quoted(ref);
  };
  const close = () => {
    const f = open.pop();
    if (f?.blocked) out = out.slice(0, f.at) + 'none-set(' + out.slice(f.at + f.name.length);
  };
  let i = 0;
  while (i < tokens.length) {
    const t = tokens[i]!;
    const top = open.at(-1);
    if (t.kind === 'url') {
      out += rewrite(t) ?? 'none';
      i++;
    } else if (t.kind === 'at' && (t.value === 'import' || t.value === 'namespace')) {
      let j = i + 1;
      while (j < tokens.length && !(tokens[j]!.kind === 'other' && (tokens[j]!.raw === ';' || tokens[j]!.raw === '{'))) j++;
      const end = j < tokens.length && tokens[j]!.raw === ';' ? j + 1 : j;
      const rule = tokens.slice(i, end);
      // @namespace names a namespace and never loads it
      if (t.value === 'namespace') out += rule.map((x) => x.raw).join('');
      else out += importRule(rule, rewrite) ?? '';
      i = end;
    } else if (t.kind === 'function' && LOADING_FUNCTIONS.has(t.value)) {
      const end = closing(tokens, i);
      const inside = tokens.slice(i + 1, end);
      const arg = inside.find(meaningful);
      const ref = arg?.kind === 'string' ? rewrite(arg) : null;
      out += ref === null ? 'none' : t.raw + inside.map((x) => (x === arg ? ref : x.raw)).join('');
      i = end;
    } else if (t.kind === 'function' || (t.kind === 'other' && t.raw === '(')) {
      const image = t.kind === 'function' && IMAGE_FUNCTIONS.has(t.value);
      open.push({ image, at: out.length, name: t.raw, blocked: false });
      out += t.kind === 'function' && t.value === 'expression' ? 'none(' : t.raw;
      i++;
    } else if (t.kind === 'other' && t.raw === ')') {
      out += t.raw;
      close();
      i++;
    } else if (t.kind === 'string' && top?.image) {
      const ref = rewrite(t);
      if (ref === null) top.blocked = true;
      out += ref ?? t.raw;
      i++;
    } else {
      out += t.raw;
      i++;
    }
  }
  while (open.length) close();
  return out;
}

// An @import rule kept with its address mapped, or null when the address
// cannot be read or may not load.
function importRule(rule: Token[], rewrite: (t: Token) => string | null): string | null {
  const first = rule.findIndex((t, k) => k > 0 && meaningful(t));
  const head = rule[first];
  if (head?.kind === 'string' || head?.kind === 'url') {
    const ref = rewrite(head);
    return ref === null ? null : rule.map((x, k) => (k === first ? ref : x.raw)).join('');
  }
  if (head?.kind === 'function' && LOADING_FUNCTIONS.has(head.value)) {
    const inner = rule.slice(first + 1).find(meaningful);
    const ref = inner?.kind === 'string' ? rewrite(inner) : null;
    return ref === null ? null : rule.map((x) => (x === inner ? ref : x.raw)).join('');
  }
  return null;
}
