import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { checkLayers } from './check.ts';

let roots: string[] = [];
afterEach(() => {
  for (const root of roots) rmSync(root, { recursive: true, force: true });
  roots = [];
});

function tree(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), 'folivox-layers-'));
  roots.push(root);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

const reasons = (root: string) => checkLayers(root).violations.map((v) => `${v.file}:${v.line} ${v.reason}`);

describe('the layer check', () => {
  it('passes imports down the table through each area index, and leaves tests out', () => {
    const root = tree({
      'reader-engine/model/index.ts': 'export type Book = {};\n',
      'reader-engine/book/index.ts': "import type { Book } from '../model/index.ts';\nexport const open = (b: Book) => b;\n",
      'core/db/index.ts': "export { open } from '@/reader-engine/book/index.ts';\nimport 'fflate';\n",
      'core/books/index.ts': "import { open } from '../db/index.ts';\nexport const x = () => import('../db/index.ts').then(() => open);\n",
      'app/page.tsx': "import { x } from '@/core/books/index.ts';\nimport '@/core/db/index.ts';\nimport './index.css';\nexport default x;\n",
      'app/index.css': 'body {}\n',
      'reader-engine/book/book.test.ts': "import '@/core/db/schema.ts';\nimport '@/app/page.tsx';\n",
      'core/db/testing.ts': "import '@/tools/fixtures/index.ts';\n",
    });
    expect(checkLayers(root)).toEqual({ files: 5, violations: [] });
  });

  it('takes the speech modules as feature clients: below the app, above the services', () => {
    const root = tree({
      'core/events/index.ts': 'export const bus = 1;\n',
      'tts/audioOutput/index.ts': "import { bus } from '@/core/events/index.ts';\nexport const claim = () => bus;\n",
      'tts/audioOutput/registry.ts': 'export const r = 1;\n',
      'app/reader/pronounce.ts': "import { claim } from '@/tts/audioOutput/index.ts';\nimport { r } from '@/tts/audioOutput/registry.ts';\nexport default [claim, r];\n",
      'core/db/index.ts': "import '@/tts/audioOutput/index.ts';\n",
    });
    expect(reasons(root)).toEqual([
      'app/reader/pronounce.ts:2 tts/audioOutput is imported through tts/audioOutput/registry.ts, not its index.ts',
      'core/db/index.ts:1 core/db (core services) may not import tts/audioOutput (core features)',
    ]);
  });

  it('fails on an engine file importing core, with file and line, however it imports', () => {
    const root = tree({
      'core/bridge/index.ts': 'export const openUrl = () => {};\nexport type Window = {};\n',
      'reader-engine/view/view.ts': [
        '// the view',
        "import { openUrl } from '../../core/bridge/index.ts';",
        "export type W = import('@/core/bridge/index.ts').Window;",
        "export const later = () => import('@/core/bridge');",
      ].join('\n'),
    });
    expect(reasons(root)).toEqual([
      'reader-engine/view/view.ts:2 reader-engine/view (engine) may not import core/bridge (core services)',
      'reader-engine/view/view.ts:3 reader-engine/view (engine) may not import core/bridge (core services)',
      'reader-engine/view/view.ts:4 reader-engine/view (engine) may not import core/bridge (core services)',
    ]);
  });

  it('fails on a cycle between areas of one layer, naming each edge that closes it', () => {
    const root = tree({
      'core/bridge/index.ts': "export * from './native.ts';\n",
      'core/bridge/native.ts': "import { logger } from '@/core/logging/index.ts';\nexport const invokeNative = () => logger;\n",
      'core/logging/index.ts': "import type { invokeNative } from '../bridge/index.ts';\nexport const logger = {} as typeof invokeNative;\n",
    });
    expect(reasons(root)).toEqual([
      'core/bridge/native.ts:1 cycle between areas core/bridge, core/logging: core/bridge → core/logging',
      'core/logging/index.ts:1 cycle between areas core/bridge, core/logging: core/logging → core/bridge',
    ]);
  });

  it.each([
    ['core upwards into app', { 'app/page.tsx': '', 'core/startup/routes.tsx': "import('@/app/page.tsx');\n" }, 'core/startup (core features) may not import app (app)'],
    ['a service importing a feature', { 'core/stores/index.ts': '', 'core/env/provider.tsx': "import '@/core/stores/index.ts';\n" }, 'core/env (core services) may not import core/stores (core features)'],
    ['an area past its index', { 'reader-engine/book/types.ts': '', 'reader-engine/pdf/index.ts': "import '../book/types.ts';\n" }, 'reader-engine/book is imported through reader-engine/book/types.ts, not its index.ts'],
    ['an area outside the table', { 'core/speech/index.ts': '' }, 'area core/speech is not in the layer table'],
    ['a loose file of core', { 'core/main.tsx': '' }, 'file outside an area of core/'],
    ['the engine importing the speech feature', { 'tts/index.ts': '', 'reader-engine/tts/tts.ts': "import '@/tts/index.ts';\n" }, 'reader-engine/tts (engine) may not import tts (core features)'],
    ['the speech feature past its index', { 'tts/text/walk.ts': '', 'app/page.tsx': "import '@/tts/text/walk.ts';\n" }, 'tts is imported through tts/text/walk.ts, not its index.ts'],
    ['the speech feature past a part\'s index', { 'tts/voices/index.ts': '', 'tts/voices/store.ts': '', 'app/page.tsx': "import '@/tts/voices/index.ts';\nimport '@/tts/voices/store.ts';\n" }, 'tts is imported through tts/voices/store.ts, not its index.ts'],
    ['the icons past the title bar\'s entry', { 'core/icons/index.ts': '', 'core/icons/window/index.ts': '', 'core/icons/window/WindowIcon.tsx': '', 'core/startup/DesktopFrame.tsx': "import '@/core/icons/window/index.ts';\nimport '@/core/icons/window/WindowIcon.tsx';\n" }, 'core/icons is imported through core/icons/window/WindowIcon.tsx, not its index.ts'],
    ['product code reaching test equipment', { 'core/db/index.ts': "import '@/tools/fixtures/index.ts';\n" }, 'tools/fixtures/index.ts lies outside the layered areas'],
  ])('fails on %s', (_name, files, reason) => {
    expect(checkLayers(tree(files)).violations.map((v) => v.reason)).toEqual([reason]);
  });
});
