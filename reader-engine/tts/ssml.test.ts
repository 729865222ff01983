// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { TTS } from './index.ts';
import type { Granularity, SsmlRule } from './index.ts';
import { textWalker } from '../text-walker/index.ts';

const SSML = 'http://www.w3.org/2001/10/synthesis';
const speak = (inner: string, lang?: string) => `<speak xmlns="${SSML}"${lang ? ` xml:lang="${lang}"` : ''}>${inner}</speak>`;

const html = (body: string, rootAttributes = ' lang="en"') =>
  new DOMParser().parseFromString(`<html${rootAttributes}><body>${body}</body></html>`, 'text/html');
const xhtml = (body: string, bodyAttributes = '') =>
  new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:ssml="${SSML}"><head/><body${bodyAttributes}>${body}</body></html>`,
    'application/xhtml+xml',
  );

interface Case {
  name: string;
  doc: Document;
  expected: string;
  granularity?: Granularity;
  rules?: SsmlRule[];
  /** Answer from this mark instead of the whole block. */
  from?: string;
}

const cases: Case[] = [
  {
    name: 'a mark before every sentence',
    doc: html('<p>One two. Three.</p>'),
    expected: speak('<mark name="0"/>One two. <mark name="1"/>Three.', 'en'),
  },
  {
    name: 'breaks and emphasis kept, other elements unwrapped, comments dropped',
    doc: html('<p>A <b>bold</b> <em>word</em><br><strong>Now</strong><!-- note --></p>'),
    expected: speak('<mark name="0"/>A bold <emphasis>word</emphasis><break/><emphasis>Now</emphasis>', 'en'),
  },
  {
    name: 'text is escaped',
    doc: html('<p>Fish &amp; chips &lt;3</p>'),
    expected: speak('<mark name="0"/>Fish &amp; chips &lt;3', 'en'),
  },
  {
    name: 'a skipped element goes with its content and its marks',
    doc: html('<p>Word<sup>[12]</sup> more.</p>'),
    granularity: 'word',
    rules: [{ name: 'notes', skipNames: ['SUP'] }],
    expected: speak('<mark name="0"/>Word <mark name="2"/>more.', 'en'),
  },
  {
    name: 'the phoneme alphabet inherited from above the block',
    doc: xhtml('<p>Say <span ssml:ph="təˈmɑːtəʊ">tomato</span>.</p>', ' ssml:alphabet="ipa"'),
    expected: speak('<mark name="0"/>Say <phoneme ph="təˈmɑːtəʊ" alphabet="ipa">tomato</phoneme>.'),
  },
  {
    name: 'an own alphabet beating the inherited one, and a phoneme without any',
    doc: xhtml(
      '<div ssml:alphabet="ipa"><p>A <span ssml:ph="bi" ssml:alphabet="x-sampa">b</span> <i ssml:ph="si">c</i></p></div><p>D <i ssml:ph="di">d</i></p>',
    ),
    expected: speak(
      '<mark name="0"/>A <phoneme ph="bi" alphabet="x-sampa">b</phoneme> <phoneme ph="si" alphabet="ipa">c</phoneme>',
    ),
  },
  {
    name: 'the language of an xml:lang attribute cut to its primary subtag',
    doc: html('<p>Olá.</p>', ' xml:lang="pt_BR"'),
    expected: speak('<mark name="0"/>Olá.', 'pt'),
  },
  {
    name: 'the nearest lang wins',
    doc: html('<section lang="fr"><p>Bonjour.</p><p>Salut.</p></section>'),
    expected: speak('<mark name="0"/>Bonjour.', 'fr'),
  },
  {
    name: 'no language, no xml:lang',
    doc: html('<p>Plain.</p>', ''),
    expected: speak('<mark name="0"/>Plain.'),
  },
  {
    name: 'starting at a mark drops what comes before it, inside and outside its parents',
    doc: html('<p>Go now. <em>Run far. Stop here.</em> Rest again.</p>'),
    from: '2',
    expected: speak('<emphasis><mark name="2"/>Stop here.</emphasis> <mark name="3"/>Rest again.', 'en'),
  },
  {
    name: 'starting at a skipped mark starts at the next one there',
    doc: html('<p>Word<sup>[12]</sup> more.</p>'),
    granularity: 'word',
    rules: [{ name: 'notes', skipNames: ['sup'] }],
    from: '1',
    expected: speak('<mark name="2"/>more.', 'en'),
  },
  {
    name: 'patterns removed in order, with the links rule last',
    doc: html('<p>See [ab].</p>'),
    rules: [
      { name: 'links', pattern: '\\[ab\\]' },
      { name: 'bees', pattern: /b/ },
      { name: 'broken', pattern: '(' },
    ],
    expected: speak('<mark name="0"/>See [a].', 'en'),
  },
];

describe('SSML of a block', () => {
  it.each(cases)('$name', ({ doc, expected, granularity = 'sentence', rules, from }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const tts = new TTS(doc, textWalker, () => {}, granularity, null, { ssmlRules: rules });
    let answer = tts.start();
    if (from !== undefined) {
      tts.setMark(from);
      answer = tts.resume();
    }
    expect(answer).toBe(expected);
    warn.mockRestore();
  });

  it('keeps the live ranges of skipped content', () => {
    const doc = html('<p>Rows follow.</p><table><tr><td>Cell words</td></tr></table>');
    const tts = new TTS(doc, textWalker, () => {}, 'word', null, { ssmlRules: [{ name: 'tables', skipNames: ['table'] }] });
    tts.start();
    expect(tts.next()).toBe(`<speak xmlns="${SSML}" xml:lang="en"/>`);
    expect(tts.setMark('1')?.toString()).toBe('words');
  });

  it('applies rules given later', () => {
    const tts = new TTS(html('<p>Keep out.</p>'), textWalker, () => {}, 'sentence');
    tts.start();
    tts.updateConfigs({});
    tts.updateConfigs({ ssmlRules: [{ name: 'out', pattern: ' out' }] });
    expect(tts.resume()).toBe(speak('<mark name="0"/>Keep.', 'en'));
  });
});
