import { describe, expect, it } from 'vitest';
import { continuationsOf, layoutPagesOf, pageRangeOf, parsedPagesOf, taskIdOf } from './results.ts';

const layout = {
  pdf_info: [
    { page_idx: 6, page_size: [612, 792], para_blocks: [{ type: 'text' }, { type: 'text' }], preproc_blocks: [] },
    { page_idx: 7, page_size: [612, 792], para_blocks: [{ type: 'text' }] },
  ],
};
const markdown = {
  pages: [
    { page_index: 6, blocks: [{ block_index: 1, source_collection: 'content', markdown: 'Second' }, { block_index: 0, source_collection: 'content', markdown: 'First' }] },
    { page_index: 7, blocks: [{ block_index: 0, source_collection: 'other', markdown: 'ignored' }] },
  ],
};

describe('parse results', () => {
  it.each([
    [{ task_id: 'a' }, 'a'],
    [{ code: 0, data: { taskId: 'b' } }, 'b'],
    [{ data: { data: { task: { id: 'c' } } } }, 'c'],
    [{ data: '{"task_id":"d"}' }, 'd'],
    [{ data: { status: 'done' } }, ''],
  ])('finds the task id in %j', (result, id) => expect(taskIdOf(result)).toBe(id));

  it('gives layout blocks the markdown of their index, from the evidence (JSON strings) or from result.data', () => {
    const fromEvidence = { data: { task_id: 't', stage: 'base', status: 'done', evidence: { middle_json: JSON.stringify(layout), markdown: JSON.stringify(markdown) } } };
    const fromResult = { task_id: 't', stage: 'final', status: 'done', result: { data: { ...layout, ...markdown } } };
    for (const result of [fromEvidence, fromResult]) {
      const pages = layoutPagesOf(result);
      expect(pages.map((p) => (p.para_blocks as { markdown?: string }[]).map((b) => b.markdown))).toEqual([['First', 'Second'], [undefined]]);
      expect(parsedPagesOf(result)).toEqual([6, 7]);
    }
  });

  it.each([
    [{ stage: 'base', status: 'running' }],
    [{ stage: 'popo', status: 'done' }],
    [{ stage: 'base', status: 'done', error: 'boom' }],
    [{ stage: 'base', status: 'done', code: 220040 }],
  ])('counts no parsed pages for %j', (fields) => {
    expect(parsedPagesOf({ ...fields, result: { data: layout } })).toEqual([]);
  });

  it('counts pages of a result marked final whatever its stage', () => {
    expect(parsedPagesOf({ stage: 'ocr', final: true, status: 'done', result: { data: layout } })).toEqual([6, 7]);
  });

  it('reads the page range in either naming', () => {
    expect(pageRangeOf({ data: { page_range: { start_page: 6, end_page: 8 } } })).toEqual({ startPage: 6, endPage: 8 });
    expect(pageRangeOf({ pageRange: { startPage: 0, endPage: 2 } })).toEqual({ startPage: 0, endPage: 2 });
  });

  it('turns popo relations into continuations, skipping unknown blocks and other relation types', () => {
    const popo = {
      data: {
        task_id: 't',
        stage: 'popo',
        status: 'done',
        format: 'mineru-popo-relations',
        blocks: [
          { id: 'x', page_idx: 6, path: ['para_blocks', 1] },
          { id: 'y', page_idx: 7, path: 'para_blocks/0' },
        ],
        relations: [
          { type: 'continuation', from: 'x', to: 'y' },
          { type: 'continuation', from: 'x', to: 'missing' },
          { type: 'reference', from: 'x', to: 'y' },
        ],
      },
    };
    expect(continuationsOf(popo)).toEqual([{ fromPageIndex: 6, toPageIndex: 7, fromPath: ['para_blocks', 1], toPath: ['para_blocks', 0] }]);
    expect(continuationsOf({ ...popo.data, status: 'running' })).toEqual([]);
  });
});
