// The front end's layer check: every import between areas must go to the
// other area's index.ts, point down the layer table (ARCHITECTURE.md, "The
// front end") and close no cycle between areas. Test files and test support
// modules are test equipment and stay outside the layers.
//   node --import tsx tools/layers/check.ts [root]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const ENGINE = 0;
const SERVICES = 1;
const FEATURES = 2;
const APP = 3;
const LAYER_NAMES = ['engine', 'core services', 'core features', 'app'];

const CORE_LAYERS: Record<string, number> = {
  bridge: SERVICES, db: SERVICES, events: SERVICES, i18n: SERVICES, utils: SERVICES, env: SERVICES,
  logging: SERVICES, theme: SERVICES, icons: SERVICES, telemetry: SERVICES, router: SERVICES, net: SERVICES,
  sync: SERVICES, transfers: SERVICES, localFirst: SERVICES, markup: SERVICES,
  books: FEATURES, auth: FEATURES, update: FEATURES, stores: FEATURES, appService: FEATURES,
  feedback: FEATURES, syncProvider: FEATURES, startup: FEATURES, podcasts: FEATURES,
};

const ROOTS = ['app', 'core', 'reader-engine', 'tts'];
const SOURCE = /\.(ts|tsx)$/;
const TEST_EQUIPMENT = /(\.test\.tsx?|\.d\.ts|(^|\/)(testing|test-support|test-helpers)\.tsx?)$|(^|\/)testing\//;

export interface Violation {
  file: string;
  line: number;
  specifier: string;
  reason: string;
}

interface Area {
  name: string;
  layer: number | undefined;
  index: string | undefined;
  /** Further entry points besides the index. */
  entries?: RegExp;
}

interface Edge {
  from: string;
  to: string;
  file: string;
  line: number;
  specifier: string;
}

/** The area a root-relative path belongs to, or undefined outside the layers. */
export function areaOf(path: string): Area | undefined {
  const parts = path.split('/');
  if (parts[0] === 'app') return { name: 'app', layer: APP, index: undefined };
  // Read-aloud is one feature area, loaded on demand; the audio-output registry
  // beside it is small and shared by every player, so it stands apart.
  if (parts[0] === 'tts' && parts[1] === 'audioOutput' && parts.length > 2) {
    return { name: 'tts/audioOutput', layer: FEATURES, index: 'tts/audioOutput/index.ts' };
  }
  // Its parts (voices, the controller, multi-role…) have entry points of their
  // own, so a page that needs one part does not load the whole feature.
  if (parts[0] === 'tts') return { name: 'tts', layer: FEATURES, index: 'tts/index.ts', entries: /^tts\/[A-Za-z]+\/index\.ts$/ };
  // The converter's language-code fold stands apart, so the speech code does
  // not load the converter.
  if (parts[0] === 'reader-engine' && parts[1] === 'txt-to-epub' && parts.length > 2) {
    return { name: 'reader-engine/txt-to-epub', layer: ENGINE, index: 'reader-engine/txt-to-epub/index.ts', entries: /^reader-engine\/txt-to-epub\/language\/index\.ts$/ };
  }
  if (parts[0] === 'reader-engine' && parts.length > 2) {
    return { name: `reader-engine/${parts[1]}`, layer: ENGINE, index: `reader-engine/${parts[1]}/index.ts` };
  }
  // The title bar's icons stand apart from the table, so the frame that draws
  // before any page does not carry every page's icons.
  if (parts[0] === 'core' && parts[1] === 'icons' && parts.length > 2) {
    return { name: 'core/icons', layer: CORE_LAYERS.icons, index: 'core/icons/index.ts', entries: /^core\/icons\/window\/index\.ts$/ };
  }
  if (parts[0] === 'core' && parts.length > 2) {
    return { name: `core/${parts[1]}`, layer: CORE_LAYERS[parts[1]!], index: `core/${parts[1]}/index.ts` };
  }
  if (parts[0] === 'core' || parts[0] === 'reader-engine') return { name: parts[0], layer: undefined, index: undefined };
  return undefined;
}

function sourceFiles(root: string): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'node_modules') walk(path);
      } else if (SOURCE.test(entry.name)) {
        const rel = relative(root, path).split(sep).join('/');
        if (!TEST_EQUIPMENT.test(rel)) found.push(rel);
      }
    }
  };
  for (const top of ROOTS) walk(join(root, top));
  return found.sort();
}

/** Every module specifier of a file with its line: static, re-exported, dynamic and `import type`. */
export function importsOf(fileName: string, text: string): Array<{ specifier: string; line: number }> {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true);
  const found: Array<{ specifier: string; line: number }> = [];
  const add = (node: ts.Node) => {
    if (ts.isStringLiteralLike(node)) {
      found.push({ specifier: node.text, line: source.getLineAndCharacterOfPosition(node.getStart()).line + 1 });
    }
  };
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      add(node.moduleSpecifier);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0]) {
      add(node.arguments[0]);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      add(node.argument.literal);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      add(node.moduleReference.expression);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function resolveLocal(root: string, fromFile: string, specifier: string): string | undefined {
  let target: string;
  if (specifier.startsWith('@/')) target = join(root, specifier.slice(2));
  else if (specifier.startsWith('.')) target = resolve(root, dirname(fromFile), specifier);
  else if (specifier.startsWith('/')) target = join(root, specifier);
  else return undefined;
  target = target.replace(/\?.*$/, '');
  const options: ts.CompilerOptions = { moduleResolution: ts.ModuleResolutionKind.Bundler, allowImportingTsExtensions: true, jsx: ts.JsxEmit.ReactJSX };
  const resolved = ts.resolveModuleName(target, join(root, fromFile), options, ts.sys).resolvedModule;
  const path = resolved && !resolved.isExternalLibraryImport ? resolved.resolvedFileName : target;
  return relative(root, path).split(sep).join('/');
}

/** Strongly connected groups of more than one area (Tarjan). */
function cycles(edges: Edge[]): string[][] {
  const next = new Map<string, Set<string>>();
  for (const edge of edges) {
    if (!next.has(edge.from)) next.set(edge.from, new Set());
    if (!next.has(edge.to)) next.set(edge.to, new Set());
    next.get(edge.from)!.add(edge.to);
  }
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const connect = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter++;
    stack.push(node);
    onStack.add(node);
    for (const to of next.get(node)!) {
      if (!index.has(to)) {
        connect(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const node of [...next.keys()].sort()) if (!index.has(node)) connect(node);
  return groups;
}

export function checkLayers(root: string): { files: number; violations: Violation[] } {
  const files = sourceFiles(root);
  const violations: Violation[] = [];
  const edges: Edge[] = [];
  for (const file of files) {
    const from = areaOf(file)!;
    if (from.layer === undefined) {
      violations.push({ file, line: 1, specifier: '', reason: `${from.name === 'core' || from.name === 'reader-engine' ? `file outside an area of ${from.name}/` : `area ${from.name} is not in the layer table`}` });
      continue;
    }
    for (const { specifier, line } of importsOf(file, readFileSync(join(root, file), 'utf8'))) {
      const target = resolveLocal(root, file, specifier);
      if (target === undefined) continue; // an npm package: every layer may import those
      const to = areaOf(target);
      if (!to) {
        if (/\.css$/.test(target) || target.startsWith('public/')) continue;
        violations.push({ file, line, specifier, reason: `${target} lies outside the layered areas` });
        continue;
      }
      if (to.name === from.name) continue;
      if (to.layer === undefined) {
        violations.push({ file, line, specifier, reason: `${to.name} is not an area of the layer table` });
        continue;
      }
      if (to.layer > from.layer) {
        violations.push({ file, line, specifier, reason: `${from.name} (${LAYER_NAMES[from.layer]}) may not import ${to.name} (${LAYER_NAMES[to.layer]})` });
      }
      if (to.index !== undefined && target !== to.index && !to.entries?.test(target)) {
        violations.push({ file, line, specifier, reason: `${to.name} is imported through ${target}, not its index.ts` });
      }
      edges.push({ from: from.name, to: to.name, file, line, specifier });
    }
  }
  for (const group of cycles(edges)) {
    const members = new Set(group);
    const closing = edges.filter((edge) => members.has(edge.from) && members.has(edge.to));
    const first = new Map<string, Edge>();
    for (const edge of closing) if (!first.has(`${edge.from}>${edge.to}`)) first.set(`${edge.from}>${edge.to}`, edge);
    for (const edge of first.values()) {
      violations.push({ file: edge.file, line: edge.line, specifier: edge.specifier, reason: `cycle between areas ${group.join(', ')}: ${edge.from} → ${edge.to}` });
    }
  }
  return { files: files.length, violations };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = resolve(process.argv[2] ?? '.');
  const { files, violations } = checkLayers(root);
  for (const v of violations) console.log(`${v.file}:${v.line}: ${v.specifier ? `'${v.specifier}': ` : ''}${v.reason}`);
  console.log(`layers: ${files} files, ${violations.length} violation${violations.length === 1 ? '' : 's'}`);
  process.exit(violations.length ? 1 : 0);
}
