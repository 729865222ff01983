// One damaged book or zip bomb, opened in a fresh Node process as the app
// opens it (a text book converted first), every section loaded. Prints one
// JSON line: the outcome, the milliseconds (wall and CPU) and the process's
// peak memory.
//   node --import tsx bench/engine-damaged/case.ts FIXTURE   (none: the baseline)
import { openBook } from '../../tools/book-probe.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';

// The readers are loaded before the clock starts: only the book counts.
await Promise.all([
  import('../../reader-engine/book/opener.ts'),
  import('../../reader-engine/book/zip-loader.ts'),
  import('../../reader-engine/txt-to-epub/index.ts'),
  import('../../reader-engine/epub/index.ts'),
  import('../../reader-engine/fb2/index.ts'),
  import('../../reader-engine/comic-book/index.ts'),
]);

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function openAll(name: string): Promise<string> {
  const bytes = await fixtureBytes(name);
  const start = performance.now();
  const cpu = process.cpuUsage();
  let outcome: string;
  try {
    const { opened } = await openBook(bytes, name);
    const sections: string[] = [];
    for (const section of opened.book.sections) {
      sections.push(await Promise.resolve(section.load()).then(() => 'shown', message));
    }
    outcome = `${opened.format}: ${sections.join(', ')}`;
  } catch (error) {
    outcome = `error: ${message(error)}`;
  }
  const { user, system } = process.cpuUsage(cpu);
  return JSON.stringify({ outcome, ms: performance.now() - start, cpuMs: (user + system) / 1000, peakKiB: process.resourceUsage().maxRSS });
}

const name = process.argv[2];
process.stdout.write((name ? await openAll(name) : JSON.stringify({ outcome: 'nothing opened', ms: 0, cpuMs: 0, peakKiB: process.resourceUsage().maxRSS })) + '\n');
