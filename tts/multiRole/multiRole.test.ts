import { describe, expect, test, vi } from 'vitest';
import { advanceProgress, INITIAL_PROGRESS, normalizeStatus, remainingMinutes, statusClass } from './status.ts';
import { escapeSsml, plainTextSsml, voiceLinesSsml } from './ssml.ts';
import { clampPlanName, nameUnits } from './names.ts';
import { buildMultiRoleTransform, STALE_SSML_MESSAGE, type MultiRoleBookContext } from './transform.ts';
import { parseMultiRoleConfig } from './config.ts';
import { multiRoleBatchSize } from './index.ts';
import type { SsmlRequest } from './api.ts';

describe('parse status', () => {
  test.each([
    ['queued', 'pending'],
    ['processing', 'pending'],
    ['Success', 'ready'],
    ['partial_success', 'ready'],
    ['PARTIAL_RETRY_REQUIRED', 'ready'],
    ['failed', 'failed'],
    ['', 'unknown'],
  ])('%s is %s', (raw, expected) => {
    const status = normalizeStatus({ contentResourceId: 'c', sharedParseStatus: raw });
    expect(statusClass(status)).toBe(expected);
    if (raw) expect(status?.sharedParseStatus).toBe(raw.toUpperCase());
  });
});

describe('shown progress', () => {
  test('never goes back, steps while pending, a new phase adds 30, capped at 90', () => {
    let p = advanceProgress(INITIAL_PROGRESS, { phase: 'A', percent: 20 });
    expect(p.percent).toBe(20);
    p = advanceProgress(p, null, 3);
    expect(p.percent).toBe(23);
    p = advanceProgress(p, { phase: 'A', percent: 10 });
    expect(p.percent).toBe(23);
    p = advanceProgress(p, { phase: 'B', percent: 5 });
    expect(p.percent).toBe(35);
    p = advanceProgress(p, { phase: 'B', percent: 250 });
    expect(p.percent).toBe(90);
    expect(advanceProgress(p, null, 3).percent).toBe(90);
  });

  test.each([
    [undefined, 1],
    [29, 1],
    [30, 1],
    [119, 1],
    [125, 2],
    [600, 10],
  ])('%s s left shows %s min', (seconds, minutes) => expect(remainingMinutes(seconds)).toBe(minutes));
});

describe('plan names', () => {
  test.each([
    ['abcd', 2],
    ['角色AB', 3],
    ['12', 2],
    ['é', 1],
  ])('%s counts %s', (name, units) => expect(nameUnits(name)).toBe(units));

  test('40 ASCII letters or 20 other characters fit', () => {
    expect(clampPlanName('a'.repeat(45))).toHaveLength(40);
    expect(clampPlanName('字'.repeat(25))).toHaveLength(20);
    expect(clampPlanName('字'.repeat(19) + 'ab')).toBe('字'.repeat(19) + 'ab');
    expect(clampPlanName('😀'.repeat(21))).toBe('😀'.repeat(20));
  });
});

test.each([
  ['zh-CN', { unit: 'character', targetLength: 800, maxLength: 1000 }],
  ['zh', { unit: 'character', targetLength: 800, maxLength: 1000 }],
  ['en-US', { unit: 'word', targetLength: 900, maxLength: 1000 }],
  ['fr', 1000],
  [null, 1000],
])('batch size of %s', (lang, size) => expect(multiRoleBatchSize(lang)).toEqual(size));

describe('SSML', () => {
  test('text and voice ids are escaped', () => {
    expect(escapeSsml(`a & b < c > "d"`)).toBe('a &amp; b &lt; c &gt; &quot;d&quot;');
    expect(voiceLinesSsml([{ voiceId: 'v"1', text: '<break/>Hi & bye' }])).toBe('<speak><voice name="v&quot;1">&lt;break/&gt;Hi &amp; bye</voice></speak>');
    expect(plainTextSsml('1 < 2')).toBe('<speak>1 &lt; 2</speak>');
  });
});

describe('per-batch transform', () => {
  const context: MultiRoleBookContext = { contentResourceId: 'cr-1', plan: { planType: 'SMART', planId: 'smart-1' }, lang: 'zh' };

  test('position starts at the saved mark and grows by each text sent', async () => {
    const sent: SsmlRequest[] = [];
    const transform = buildMultiRoleTransform(
      { bookKey: 'b', runId: 1, currentRunId: () => 1, startPosition: 120 },
      { context: () => context, requestSsml: async (body) => (sent.push(body), `<speak>${body.position}</speak>`) },
    );
    for (const text of ['第一批文字', '第二批', '第三']) await transform(text);
    expect(sent.map((s) => s.position)).toEqual([120, 125, 128]);
    expect(sent[2]).toMatchObject({ contentResourceId: 'cr-1', planType: 'SMART', planId: 'smart-1', lang: 'zh', text: '第三' });
    expect(sent[0]).not.toHaveProperty('sa');
  });

  test('an empty answer reads the plain text, escaped in <speak>', async () => {
    const transform = buildMultiRoleTransform({ bookKey: 'b', runId: 1, currentRunId: () => 1, startPosition: 0 }, { context: () => context, requestSsml: async () => '  ' });
    expect(await transform('He said "<no>" & left')).toBe('<speak>He said &quot;&lt;no&gt;&quot; &amp; left</speak>');
  });

  test('without a resource id or plan the text goes as plain SSML and asks nothing', async () => {
    const requestSsml = vi.fn(async () => 'x');
    for (const ctx of [{ ...context, contentResourceId: null }, { ...context, plan: null }, null]) {
      const transform = buildMultiRoleTransform({ bookKey: 'b', runId: 1, currentRunId: () => 1, startPosition: 0 }, { context: () => ctx, requestSsml });
      expect(await transform('a<b')).toBe('<speak>a&lt;b</speak>');
    }
    expect(requestSsml).not.toHaveBeenCalled();
  });

  test('an older run is refused, also when it ends during the request; a failure is null', async () => {
    let run = 1;
    let answer: () => Promise<string> = async () => ((run = 2), '<speak/>');
    const transform = buildMultiRoleTransform({ bookKey: 'b', runId: 1, currentRunId: () => run, startPosition: 0 }, { context: () => ({ ...context, emotionEnhance: true }), requestSsml: () => answer() });
    await expect(transform('a')).rejects.toThrow(STALE_SSML_MESSAGE);
    await expect(transform('b')).rejects.toThrow(STALE_SSML_MESSAGE);
    run = 1;
    const again = buildMultiRoleTransform({ bookKey: 'b', runId: 1, currentRunId: () => run, startPosition: 0 }, { context: () => context, requestSsml: async () => Promise.reject(new Error('boom')) });
    expect(await again('c')).toBeNull();
    answer = async () => 'ok';
  });
});

test.each([
  [{ enabled: true, supportedLanguages: ['zh'], wsTtsHost: 'wss://mr.example/x' }, 'wss://mr.example/x'],
  [{ enabled: true, wsTtsHost: 'https://mr.example' }, 'wss://mr.example'],
  [{ enabled: true, wsTtsHost: 'mr.example' }, 'wss://mr.example'],
  [{ enabled: true, wsTtsHost: 'ws://mr.example' }, ''],
  [{ enabled: true, wsTtsHost: 'http://mr.example' }, ''],
])('multi-role host %o becomes %s', (raw, host) => expect(parseMultiRoleConfig(raw).wsTtsHost).toBe(host));

test('a configuration of `true` or garbage is off', () => {
  expect(parseMultiRoleConfig(true).enabled).toBe(false);
  expect(parseMultiRoleConfig({ enabled: 'yes' }).enabled).toBe(false);
});
