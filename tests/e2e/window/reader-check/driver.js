// The page driver of the reader check: a classic script that runs before the
// front end in the real web view, waits for the book the program was started
// with to open, then acts through the page's own controls as a reader would
// for the run the test asked for (fixture_mode), and writes each step it
// reaches as a "check.*" log entry. The test reads those beside the front
// end's own entries. A step it cannot reach is logged as "check.failed".
(() => {
  const internals = window.__FOLIVOX_INTERNALS__;
  if (!internals) return;
  const invoke = (cmd, payload) => internals.invoke(cmd, payload);
  const PHASE_KEY = 'window-check.phase';
  const WAIT_MS = 90_000;

  const log = (event, metadata) =>
    invoke('append_diagnostic_logs', {
      entries: [{ timestamp: new Date().toISOString(), level: 'info', source: 'frontend', module: 'check', event: `check.${event}`, metadata }],
      dropped: 0,
    }).catch(() => {});

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Polls `probe` until it answers something truthy; throws `what` after WAIT_MS.
  async function until(what, probe, timeout = WAIT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }
  const byTestId = (id) => document.querySelector(`[data-testid="${id}"]`);
  const view = () => document.querySelector('vox-view');
  // The book's section documents the page can reach: only frames whose
  // markup the sanitiser produced share the page's origin.
  function sectionDocs() {
    const contents = view()?.renderer?.getContents?.() ?? [];
    return contents.map((c) => c.doc).filter(Boolean);
  }
  const opened = () => !!view()?.lastLocation && sectionDocs().length > 0;

  // A value typed into a React-controlled field, as input events deliver it.
  function type(field, text) {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function firstParagraphTranslation() {
    for (const doc of sectionDocs()) {
      // The wrapper after the translation's line break; the break and an indent carry no text.
      const span = doc.querySelector('#p0 > span[data-translation="yes"][lang]');
      if (span?.textContent) {
        const frame = doc.defaultView?.frameElement;
        return { shown: span.textContent, original: doc.querySelector('#p0').firstChild?.textContent ?? '', sandbox: frame?.getAttribute('sandbox') ?? '' };
      }
    }
    return null;
  }
  const loading = () => sectionDocs().reduce((n, doc) => n + doc.querySelectorAll('[data-translation-loading="yes"]').length, 0);

  async function translation() {
    await until('the book to open', opened);
    if (sessionStorage.getItem(PHASE_KEY) !== 'reloaded') {
      log('reader_ready', { href: location.href });
      (await until('the translate button', () => byTestId('translate-header'))).click();
      await until('the first-use dialog', () => byTestId('translate-first-use'));
      const start = await until('an enabled Start', () => {
        const button = byTestId('translate-start');
        return button && !button.disabled ? button : null;
      }, 30_000).catch((error) => {
        throw new Error(`${error.message}: ${byTestId('translate-first-use')?.innerText.replace(/\s+/g, ' ')}`);
      });
      start.click();
      log('translation_started', {});
      const shown = await until('the first paragraph translated', firstParagraphTranslation).catch((error) => {
        const marks = sectionDocs().flatMap((doc) => [...doc.querySelectorAll('#p0 [data-translation]')].map((e) => e.getAttributeNames().join(' ')));
        throw new Error(`${error.message}: ${JSON.stringify(marks)}`);
      });
      // Answers still on their way when the page goes would be asked again after it.
      await until('the batches to finish', () => loading() === 0);
      log('translated', shown);
      sessionStorage.setItem(PHASE_KEY, 'reloaded');
      location.reload();
      return;
    }
    sessionStorage.removeItem(PHASE_KEY);
    const shown = await until('the first paragraph translated after the reload', firstParagraphTranslation);
    log('translated_after_reload', shown);
  }

  async function assistant() {
    await until('the book to open', opened);
    log('reader_ready', { href: location.href });
    (await until('the assistant button', () => byTestId('assistant-button'))).click();
    const field = await until('the question field', () => byTestId('assistant-panel')?.querySelector('textarea'));
    type(field, 'Where does the keeper go?');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true }));
    log('asked', {});
    const answer = await until('an answer with its citation', () => {
      const a = byTestId('assistant-answer');
      return a && a.querySelector('span.source-index') && !byTestId('assistant-loading') ? a : null;
    });
    log('answered', {
      answer: answer.querySelector('.markup')?.textContent ?? '',
      citations: [...answer.querySelectorAll('span.source-index')].map((s) => s.textContent),
    });
    // The stored answer may be drawn anew once its sources are located: look
    // for the newest answer each time, and open its list until a source shows.
    const latest = () => [...document.querySelectorAll('[data-testid="assistant-answer"]')].pop() ?? null;
    let toggled = 0;
    const source = await until('a source', () => {
      const found = latest()?.querySelector('[data-testid="assistant-source"]');
      if (found) return found;
      const toggle = latest()?.querySelector('[data-testid="assistant-sources-toggle"]');
      if (toggle && Date.now() - toggled > 2000) {
        toggled = Date.now();
        toggle.click();
      }
      return null;
    });
    source.scrollIntoView({ block: 'center' });
    // This page's life must outlast the click.
    window.__checkPage = true;
    const section = () => view()?.lastLocation?.section?.current ?? -1;
    const before = section();
    await until('the source in view', () => source.getBoundingClientRect().width > 0, 30_000);
    source.click();
    log('source_clicked', { section: before });
    await until('the route to name the source', () => new URL(location.href).searchParams.get('source_index'));
    await until('the cited section', () => section() !== before);
    const url = new URL(location.href);
    log('source_opened', {
      samePage: window.__checkPage === true,
      route: url.pathname,
      citedId: url.searchParams.get('source_index'),
      cfi: url.searchParams.get('cfi') ?? '',
      ids: url.searchParams.get('ids') ?? '',
      historyLength: history.length,
      section: section(),
    });
  }

  // A converted PDF: the service's status ends with the EPUB's address, and
  // "View Now" either opens the downloaded EPUB in this page or leaves the
  // PDF open under the failure message; the step logged says which.
  async function conversion() {
    const ids = () => new URL(location.href).searchParams.get('ids') ?? '';
    const pdfKey = await until('the PDF in the route', () => (location.pathname === '/reader' ? ids() : ''));
    const convert = () => {
      const button = byTestId('conversion-button');
      return button && button.getAttribute('aria-label') === 'Convert to Text' && !button.disabled ? button : null;
    };
    // The first-use tip stands in for the button until it is dismissed.
    const button = await until('the Convert to Text button', () => {
      const tip = byTestId('conversion-tip') && byTestId('conversion-button');
      if (tip && !convert()) tip.click();
      return convert();
    });
    log('reader_ready', { ids: pdfKey });
    window.__checkPage = true;
    // The header slides away over a PDF; the button is clicked where it is.
    button.click();
    log('convert_clicked', {});
    const viewNow = await until('the completion dialog', () => {
      const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes('PDF conversion complete'));
      return dialog ? [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'View Now') : null;
    });
    viewNow.click();
    log('view_now_clicked', {});
    const failure = 'Book download failed. Please refresh and try again.';
    const outcome = await until('the EPUB or a failure', () => {
      if (document.body.innerText.includes(failure)) return 'failed';
      return ids() && ids() !== pdfKey && opened() ? 'opened' : null;
    });
    const url = new URL(location.href);
    if (outcome === 'failed') {
      log('switch_failed', { message: failure, ids: ids(), pdfKey, samePage: window.__checkPage === true, viewOpen: !!view()?.lastLocation });
      return;
    }
    log('switched', {
      ids: ids(),
      pdfKey,
      forceReload: url.searchParams.get('forceReload') ?? '',
      samePage: window.__checkPage === true,
      heading: sectionDocs()[0]?.querySelector('h1')?.textContent ?? '',
    });
  }

  // The window's own key press, from the test: in the page or relayed from a book frame.
  const keyFromTest = (key) =>
    new Promise((resolve) => {
      const done = () => {
        window.removeEventListener('keydown', onKey, true);
        window.removeEventListener('message', onMessage);
        resolve();
      };
      const onKey = (e) => e.key === key && done();
      const onMessage = (e) => e.data?.type === 'iframe-keydown' && e.data.key === key && done();
      window.addEventListener('keydown', onKey, true);
      window.addEventListener('message', onMessage);
    });
  const box = (r, dx = 0, dy = 0) => ({ left: Math.round(r.left + dx), top: Math.round(r.top + dy), right: Math.round(r.right + dx), bottom: Math.round(r.bottom + dy) });

  // Contents opened mid-chapter, then a jump to the last chapter: the test
  // compares the window before and after, and looks at the heading's place.
  async function jump() {
    await until('the book to open', opened);
    const cfi = () => view()?.lastLocation?.cfi ?? '';
    for (let i = 0; i < 3; i++) {
      const before = cfi();
      await view().next();
      await until('the page to turn', () => cfi() !== before);
    }
    byTestId('reader-header').querySelector('button[aria-label="Contents"]').click();
    const besidePanel = () => {
      const panel = byTestId('side-panel')?.getBoundingClientRect();
      const content = byTestId('reader-content')?.getBoundingClientRect();
      return panel && content && Math.round(content.left) === Math.round(panel.right) ? panel : null;
    };
    const panel = await until('the book beside the panel', besidePanel);
    const pressed = keyFromTest('F8');
    log('panel_open', { panel: box(panel), cfi: cfi() });
    await pressed;
    const entry = await until('the contents entry', () => [...byTestId('toc').querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === 'Chapter 3'));
    entry.click();
    await until('the jump', () => cfi().startsWith('epubcfi(/6/6!'));
    const doc = sectionDocs()[0];
    const frame = doc.defaultView.frameElement.getBoundingClientRect();
    const container = view().renderer.scrollContainer.getBoundingClientRect();
    log('jumped', { cfi: cfi(), heading: box(doc.querySelector('h1').getBoundingClientRect(), frame.left, frame.top), container: box(container), panel: box(besidePanel() ?? panel) });
  }

  const runs = { translation, assistant, conversion, jump };
  invoke('fixture_mode', {})
    .then((mode) => {
      const run = runs[mode];
      if (run) return run();
    })
    .catch((error) => log('failed', { message: String(error?.message ?? error) }));
})();
