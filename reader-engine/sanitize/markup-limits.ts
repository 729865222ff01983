// Checks run over book text before any parser sees it. The platform's parsers
// expand entity declarations without bound and slow down with the square of
// the nesting depth, and both run on the page's only thread: a small book can
// hold it for minutes. The scan is linear and only ever counts deeper than
// the parser would nest, so what passes here parses quickly.

export const MAX_DEPTH = 1000;

export type MarkupMode = 'xml' | 'html';

const words = (s: string) => new Set(s.split(/\s+/).filter(Boolean));

const VOID = words('area base basefont bgsound br col embed frame hr image img input keygen link meta param source track wbr');
const HTML_NAMES = words(`
  a abbr address area article aside audio b base bdi bdo blockquote body br button canvas caption center cite code col
  colgroup data datalist dd del details dfn dialog dir div dl dt em embed fieldset figcaption figure font footer form frame
  frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html i iframe img input ins kbd label legend li link main map mark menu
  meta meter nav noembed noframes noscript object ol optgroup option output p param picture pre progress q rb rp rt rtc
  ruby s samp script search section select small source span strike strong style sub summary sup table tbody td template
  textarea tfoot th thead time title tr track tt u ul var video wbr xmp`);
// Elements the HTML parser treats as "special" when it closes list items.
const SPECIAL = words(`
  address applet area article aside base basefont bgsound blockquote body br button caption center col colgroup dd details
  dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html
  iframe img input keygen li link listing main marquee menu meta nav noembed noframes noscript object ol p param plaintext
  pre script search section select source style summary table tbody td template textarea tfoot th thead title tr track ul
  wbr xmp mi mo mn ms mtext annotation-xml foreignobject desc`);
const BUTTON_SCOPE = words('applet caption html table td th marquee object template button mi mo mn ms mtext annotation-xml foreignobject desc title');
const TABLE_SCOPE = words('html table template');
const CLOSES_P = words(`
  address article aside blockquote center details dialog dir div dl fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6
  header hgroup hr listing main menu nav ol p plaintext pre search section summary table ul xmp li dd dt`);
const ONCE = words('html head body');

/** Pops down to and including the last of `names` above a boundary; false when none is open. */
function closeIn(stack: string[], names: Set<string> | string, stop: (name: string) => boolean): boolean {
  for (let i = stack.length - 1; i >= 0; i--) {
    const name = stack[i]!;
    if (typeof names === 'string' ? name === names : names.has(name)) {
      stack.length = i;
      return true;
    }
    if (stop(name)) return false;
  }
  return false;
}

// The implied end tags the HTML parser adds when an element opens.
function openHTML(stack: string[], name: string): void {
  if (CLOSES_P.has(name)) closeIn(stack, 'p', (n) => BUTTON_SCOPE.has(n));
  const item = name === 'li' ? words('li') : name === 'dt' || name === 'dd' ? words('dt dd') : null;
  if (item) closeIn(stack, item, (n) => SPECIAL.has(n) && n !== 'address' && n !== 'div' && n !== 'p');
  if (name === 'td' || name === 'th') closeIn(stack, words('td th'), (n) => TABLE_SCOPE.has(n));
  if (name === 'tr') closeIn(stack, 'tr', (n) => TABLE_SCOPE.has(n));
  if (name === 'tbody' || name === 'thead' || name === 'tfoot') closeIn(stack, words('tbody thead tfoot'), (n) => TABLE_SCOPE.has(n));
  if (name === 'option' || name === 'optgroup') {
    if (stack.at(-1) === 'option') stack.pop();
    if (name === 'optgroup' && stack.at(-1) === 'optgroup') stack.pop();
  }
}

// The index after the ">" that ends a tag, quoted attribute values skipped.
function tagEnd(text: string, i: number): number {
  let afterEquals = false;
  while (i < text.length) {
    const c = text[i]!;
    if (c === '>') return i + 1;
    if (afterEquals && (c === '"' || c === "'")) {
      const close = text.indexOf(c, i + 1);
      if (close < 0) return text.length;
      i = close + 1;
      afterEquals = false;
      continue;
    }
    if (c === '=') afterEquals = true;
    else if (!/\s/.test(c)) afterEquals = false;
    i++;
  }
  return text.length;
}

const TAG = /<(?:(!--)|(!\[CDATA\[)|([!?])|(\/?)([A-Za-z][^\s/>]*))/g;

/** Why `text` must not be parsed (a phrase after its name), or null when it may. */
export function markupProblem(text: string, mode: MarkupMode, maxDepth = MAX_DEPTH): string | null {
  const doctype = /<!DOCTYPE/i.exec(text);
  if (doctype) {
    const rest = text.slice(doctype.index);
    const subset = rest.search(/[[>]/);
    if (subset >= 0 && rest[subset] === '[' && /<!ENTITY/i.test(rest.slice(subset))) return 'has entity declarations in its document type';
  }
  const html = mode === 'html';
  const stack: string[] = [];
  let foreign = 0;
  TAG.lastIndex = 0;
  for (let m = TAG.exec(text); m; m = TAG.exec(text)) {
    const at = m.index;
    if (m[1]) {
      const end = text.indexOf('-->', at + 4);
      if (end < 0) break;
      TAG.lastIndex = end + 3;
      continue;
    }
    if (m[2] && !html) {
      const end = text.indexOf(']]>', at);
      if (end < 0) break;
      TAG.lastIndex = end + 3;
      continue;
    }
    if (m[2] || m[3]) {
      TAG.lastIndex = tagEnd(text, at + 2);
      continue;
    }
    const raw = m[5]!;
    const name = html ? raw.toLowerCase() : raw;
    const end = tagEnd(text, at + m[0].length);
    TAG.lastIndex = end;
    if (m[4]) {
      const i = stack.lastIndexOf(name);
      if (i >= 0) {
        for (let k = i; k < stack.length; k++) if (stack[k] === 'svg' || stack[k] === 'math') foreign--;
        stack.length = i;
      }
      continue;
    }
    const selfClosed = text[end - 2] === '/';
    if (html) {
      if (VOID.has(name) || (ONCE.has(name) && stack.includes(name))) continue;
      // the slash only closes foreign elements
      if (selfClosed && (foreign > 0 || !HTML_NAMES.has(name))) continue;
      openHTML(stack, name);
      foreign = stack.filter((n) => n === 'svg' || n === 'math').length;
    } else if (selfClosed) continue;
    stack.push(name);
    if (name === 'svg' || name === 'math') foreign++;
    if (stack.length > maxDepth) return `nests elements deeper than ${maxDepth.toLocaleString('en')} levels`;
    // script and style text is not markup in HTML (inside SVG or MathML it is)
    if (html && foreign === 0 && (name === 'script' || name === 'style') && !selfClosed) {
      const close = text.slice(end).search(new RegExp(`</${name}[\\s/>]`, 'i'));
      if (close < 0) break;
      TAG.lastIndex = end + close;
    }
  }
  return null;
}

/** Throws `fail(problem)` when `text` must not be parsed. */
export function checkMarkup(text: string, mode: MarkupMode, fail: (problem: string) => Error): void {
  const problem = markupProblem(text, mode);
  if (problem) throw fail(problem);
}
