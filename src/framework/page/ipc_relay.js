// Runs in the shell's own script world of the top frame: hands the texts that
// window.ipc.postMessage sends on the bridge's private element to the shell's
// message handler. Page scripts cannot touch this world's objects.
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  let channel = null;
  function relay(event) {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  }
  function meet(event) {
    if (channel || !(event.target instanceof Element)) return;
    channel = event.target;
    document.removeEventListener('__folivox_ipc_channel__', meet, true);
    channel.addEventListener('__folivox_ipc__', relay);
    channel.setAttribute('data-connected', '');
  }
  document.addEventListener('__folivox_ipc_channel__', meet, true);
  // For a bridge that ran first and waits.
  document.dispatchEvent(new CustomEvent('__folivox_ipc_ready__'));
})();
