// Runs first in every subframe of the main web view: media capture is the
// app page's alone. The engine keeps frames of other origins from it; this
// covers frames that share the app's origin, which WebKit's permission
// request does not tell from the top document.
(function () {
  'use strict';
  if (window.top === window) return;
  function refuse() {
    return Promise.reject(new DOMException('Media capture is not available in frames', 'NotAllowedError'));
  }
  const owners = [window.MediaDevices && MediaDevices.prototype, navigator.mediaDevices];
  for (const owner of owners) {
    if (!owner) continue;
    for (const name of ['getUserMedia', 'getDisplayMedia', 'enumerateDevices']) {
      if (name in owner) Object.defineProperty(owner, name, { value: refuse });
    }
  }
  for (const name of ['getUserMedia', 'webkitGetUserMedia']) {
    if (name in Navigator.prototype) Object.defineProperty(Navigator.prototype, name, { value: undefined });
  }
})();
