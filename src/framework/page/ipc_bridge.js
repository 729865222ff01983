// window.ipc.postMessage for the main world of the top frame. The shell's
// message handler lives in a separate script world that only the top frame
// gets (ipc_relay.js); the text crosses over as a document event, so frames
// of other origins cannot reach the shell at all.
(function () {
  'use strict';
  if (window.ipc) return;
  // Taken now, before page scripts could replace them.
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const doc = document;
  function postMessage(text) {
    dispatch.call(doc, new Custom('__folivox_ipc__', { detail: String(text) }));
  }
  Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: postMessage }) });
})();
