// Outside links that would open a new tab or window go to the system's
// default handler through the URL opener instead.
(function () {
  'use strict';
  const internals = window.__FOLIVOX_INTERNALS__;
  if (!internals) return;
  const protocols = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find(function (node) {
        return node instanceof Element && node.localName === 'a';
      });
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    event.preventDefault();
    internals.invoke('opener:open_url', { url: url.href }).catch(function () {});
  });
})();
