// The start-up splash: covers the page until the front end has drawn its
// first screen, and tells the shell once the logo is on screen so that the
// hidden window is never shown blank. The shell fills in the two
// placeholders: the stylesheet as a JSON string, the logo as Base64.
(function () {
  'use strict';
  if (window.top !== window) return;

  const css = __STARTUP_CSS__;
  const logo = 'data:image/png;base64,__STARTUP_LOGO__';
  const started = Date.now();
  const documentId = newUuid();

  let finished = false;
  let mounted = false;
  let notified = false;
  let host = null;
  let observer = null;
  let notifyTimer = 0;
  let stallTimer = 0;

  function newUuid() {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  function invoke(cmd, payload) {
    return window.__FOLIVOX_INTERNALS__.invoke(cmd, payload);
  }

  // Logging must never disturb the splash: every failure is swallowed.
  function record(event, level) {
    try {
      const entry = {
        timestamp: new Date().toISOString(),
        level: level || 'info',
        source: 'frontend',
        module: 'app',
        event: event,
        metadata: { documentId: documentId, elapsedMs: Date.now() - started },
      };
      return Promise.resolve(invoke('append_diagnostic_logs', { entries: [entry] })).then(
        function () {},
        function () {},
      );
    } catch (failure) {
      return Promise.resolve();
    }
  }

  function stopWatching() {
    if (observer) observer.disconnect();
    observer = null;
  }

  record('app.startup.document_started');

  Object.defineProperty(window, '__folivoxStartupDone', {
    configurable: true,
    value: function () {
      if (finished) return;
      record('app.startup.overlay_removed');
      finished = true;
      stopWatching();
      clearTimeout(notifyTimer);
      clearTimeout(stallTimer);
      if (host) host.remove();
    },
  });

  function notify() {
    if (notified || finished) return;
    notified = true;
    clearTimeout(notifyTimer);
    try {
      invoke('desktop_startup_ready').catch(function (failure) {
        console.error('desktop_startup_ready failed', failure);
      });
    } catch (failure) {
      console.error('desktop_startup_ready failed', failure);
    }
  }

  // Once the logo is decoded: after a layout and two frames, or 250 ms,
  // whichever comes first (a hidden view may never run frames).
  function reveal() {
    if (finished || notified) return;
    void host.getBoundingClientRect();
    clearTimeout(notifyTimer);
    notifyTimer = setTimeout(notify, 250);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(function () {
        requestAnimationFrame(notify);
      });
    }
  }

  function reload() {
    let gone = false;
    function go() {
      if (gone) return;
      gone = true;
      location.reload();
    }
    record('app.startup.reload_requested').then(go, go);
    setTimeout(go, 250);
  }

  function mount() {
    if (finished || mounted || !document.documentElement) return;
    mounted = true;
    host = document.createElement('folivox-startup');
    host.setAttribute('style', 'position:fixed;inset:0;z-index:2147483646;display:block');
    const shadow = host.attachShadow({ mode: 'closed' });
    const style = document.createElement('style');
    style.textContent = css;
    const main = document.createElement('main');
    main.setAttribute('aria-label', 'Folivox 正在加载');
    main.setAttribute('aria-busy', 'true');
    const img = document.createElement('img');
    img.alt = '';
    img.src = logo;
    const section = document.createElement('section');
    section.hidden = true;
    const text = document.createElement('p');
    text.textContent = '加载时间较长，请重试';
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = '重新加载';
    button.addEventListener('click', reload);
    section.append(text, button);
    main.append(img, section);
    shadow.append(style, main);
    document.documentElement.appendChild(host);
    stopWatching();

    // Armed first: a hidden web view may never finish decoding an image.
    notifyTimer = setTimeout(notify, 1000);
    try {
      img.decode().then(reveal, reveal);
    } catch (failure) {
      reveal();
    }
    stallTimer = setTimeout(function () {
      record('app.startup.ui_timeout', 'warn');
      section.hidden = false;
    }, 15000);
  }

  observer = new MutationObserver(function () {
    if (!mounted) mount();
  });
  observer.observe(document, { childList: true, subtree: true });
  mount();
})();
