// Runs in the shell's own script world of the top frame: hands the texts that
// window.ipc.postMessage dispatched to the shell's message handler.
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  document.addEventListener(
    '__folivox_ipc__',
    function (event) {
      if (typeof event.detail === 'string') handler.postMessage(event.detail);
    },
    true,
  );
})();
