// Reading the parse service's results, which arrive wrapped in `data` at any
// depth, with either naming style, and with the page content in one of two
// places. Everything is checked before use; nothing here throws.
import type { PageWindow } from './windows.ts';

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

function parseMaybe(v: unknown): unknown {
  if (typeof v !== 'string') return v;
  try {
    return JSON.parse(v);
  } catch {
    return v;
  }
}

/** The result and each object it wraps in `data`, outermost first. */
export function levels(result: unknown): Obj[] {
  const out: Obj[] = [];
  let at = parseMaybe(result);
  while (isObj(at) && out.length < 8) {
    out.push(at);
    at = parseMaybe(at.data);
  }
  return out;
}

function first(all: Obj[], ...names: string[]): unknown {
  for (const level of all) for (const name of names) if (level[name] !== undefined && level[name] !== null) return level[name];
  return undefined;
}

const text = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');

export function taskIdOf(result: unknown): string {
  const all = levels(result);
  const direct = text(first(all, 'task_id', 'taskId'));
  if (direct) return direct;
  const task = first(all, 'task');
  if (isObj(task)) return text(task.task_id ?? task.taskId ?? task.id);
  return text(task);
}

export const stageOf = (result: unknown) => text(first(levels(result), 'stage')).toLowerCase();
export const statusOf = (result: unknown) => text(first(levels(result), 'status')).toLowerCase();

export function pageRangeOf(result: unknown): PageWindow | null {
  const range = first(levels(result), 'page_range', 'pageRange');
  if (!isObj(range)) return null;
  const startPage = Number(range.start_page ?? range.startPage);
  const endPage = Number(range.end_page ?? range.endPage);
  return Number.isInteger(startPage) && Number.isInteger(endPage) ? { startPage, endPage } : null;
}

export interface ResultError {
  code: string;
  status: string;
  message: string;
  error: unknown;
}

export function errorOf(result: unknown): ResultError {
  const all = levels(result);
  let code = '';
  for (const level of all) {
    const c = text(level.code ?? level.error_code);
    if (c && c !== '0') {
      code = c;
      break;
    }
    if (c && !code) code = c;
  }
  const status = (text(first(all, 'status')) || text(first(all, 'stage'))).toLowerCase();
  const error = first(all, 'error');
  return { code, status, message: text(first(all, 'message', 'msg')), error: error === '' || error === false ? undefined : error };
}

export function isErrorResult(e: ResultError): boolean {
  return (e.code !== '' && e.code !== '0') || e.error !== undefined || ['error', 'failed', 'failure'].includes(e.status);
}

/** Candidate documents: the evidence's two and whatever `result.data` holds. */
function documents(result: unknown): Obj[] {
  const all = levels(result);
  const docs: unknown[] = [];
  const evidence = first(all, 'evidence');
  if (isObj(evidence)) docs.push(evidence.middle_json, evidence.markdown);
  const inner = first(all, 'result');
  const innerLevels = levels(inner);
  for (const level of innerLevels) {
    docs.push(level, level.middle_json, level.markdown);
    if (Array.isArray(level.data)) docs.push(...level.data);
  }
  for (const level of all) docs.push(level.middle_json, level.markdown);
  return docs.map(parseMaybe).filter(isObj);
}

interface MarkdownBlock {
  block_index?: unknown;
  source_collection?: unknown;
  markdown?: unknown;
}

/** The layout pages of a result, each layout block given the markdown of the same index. */
export function layoutPagesOf(result: unknown): Obj[] {
  const docs = documents(result);
  const layout = docs.find((d) => Array.isArray(d.pdf_info));
  if (!layout) return [];
  const markdownDoc = docs.find((d) => Array.isArray(d.pages));
  const markdownByPage = new Map<number, Map<number, string>>();
  for (const page of (markdownDoc?.pages as unknown[]) ?? []) {
    if (!isObj(page) || !Number.isInteger(page.page_index) || !Array.isArray(page.blocks)) continue;
    const blocks = new Map<number, string>();
    for (const b of page.blocks as MarkdownBlock[]) {
      if (!isObj(b) || !Number.isInteger(b.block_index) || typeof b.markdown !== 'string') continue;
      if (b.source_collection !== undefined && b.source_collection !== 'content') continue;
      blocks.set(b.block_index as number, b.markdown);
    }
    markdownByPage.set(page.page_index as number, blocks);
  }
  const pages: Obj[] = [];
  for (const page of layout.pdf_info as unknown[]) {
    if (!isObj(page) || !Number.isInteger(page.page_idx)) continue;
    const markdown = markdownByPage.get(page.page_idx as number);
    if (!markdown || !Array.isArray(page.para_blocks)) {
      pages.push(page);
      continue;
    }
    const para_blocks = (page.para_blocks as unknown[]).map((block, i) =>
      isObj(block) && markdown.has(i) ? { ...block, markdown: markdown.get(i) } : block,
    );
    pages.push({ ...page, para_blocks });
  }
  return pages;
}

const PARSED_STAGES = new Set(['base', 'final']);

/** The pages a result delivers: only a finished, error-free base or final stage counts. */
export function parsedPagesOf(result: unknown, pages: Obj[] = layoutPagesOf(result)): number[] {
  if (statusOf(result) !== 'done' || isErrorResult(errorOf(result))) return [];
  const final = first(levels(result), 'final') === true;
  if (!PARSED_STAGES.has(stageOf(result)) && !final) return [];
  return pages.map((p) => p.page_idx as number);
}

export interface Continuation {
  fromPageIndex: number;
  toPageIndex: number;
  fromPath: [string, number];
  toPath: [string, number];
}

function pathOf(v: unknown): [string, number] | null {
  const value = parseMaybe(v);
  if (Array.isArray(value) && typeof value[0] === 'string' && Number.isInteger(Number(value[1]))) return [value[0], Number(value[1])];
  if (typeof value === 'string') {
    const m = /^(para_blocks|preproc_blocks)[/.[:](\d+)\]?$/.exec(value);
    if (m) return [m[1]!, Number(m[2])];
  }
  return null;
}

/** The paragraph continuations of a finished "popo" result. */
export function continuationsOf(result: unknown): Continuation[] {
  if (stageOf(result) !== 'popo' || statusOf(result) !== 'done') return [];
  const all = levels(result);
  const holder = [...all, ...all.flatMap((l) => levels(l.result))].find((l) => Array.isArray(l.relations));
  if (!holder) return [];
  const blocks = new Map<string, { page: number; path: [string, number] }>();
  for (const b of (holder.blocks as unknown[]) ?? []) {
    if (!isObj(b) || !Number.isInteger(b.page_idx)) continue;
    const path = pathOf(b.path);
    if (path) blocks.set(text(b.id), { page: b.page_idx as number, path });
  }
  const out: Continuation[] = [];
  for (const r of holder.relations as unknown[]) {
    if (!isObj(r) || r.type !== 'continuation') continue;
    const from = blocks.get(text(r.from));
    const to = blocks.get(text(r.to));
    if (from && to) out.push({ fromPageIndex: from.page, toPageIndex: to.page, fromPath: from.path, toPath: to.path });
  }
  return out;
}
