(function () {
  const invokeKey = __INVOKE_KEY__;
  const internals = window.__FOLIVOX_INTERNALS__;
  const toIpcKey = internals.toIpcKey;
  // Taken now, before page scripts could replace them; the key itself only
  // ever joins the finished text, so nothing the page can reach sees it.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const stringify = JSON.stringify;
  const fromEntries = Object.fromEntries;
  const assign = Object.assign;
  const arrayFrom = Array.from;
  const MapType = Map;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const post = window.ipc.postMessage;
  const keyField = '"__FOLIVOX_INVOKE_KEY__":' + stringify(invokeKey);

  // Maps become objects, byte buffers arrays of numbers, and objects with the
  // conversion hook whatever the hook returns; the result is replaced again.
  function replacer(key, value) {
    if (value instanceof MapType) return fromEntries(value);
    if (value instanceof Bytes) return arrayFrom(value);
    if (value instanceof Buffer) return arrayFrom(new Bytes(value));
    if (value !== null && typeof value === 'object' && hasOwn(value, toIpcKey)) return value[toIpcKey]();
    return value;
  }

  function field(name, value) {
    const text = stringify(value, replacer);
    return text === undefined ? '' : '"' + name + '":' + text + ',';
  }

  // Every call leaves through the host message channel; the flag tells the
  // shell to answer by running script in the page.
  Object.defineProperty(internals, 'postMessage', {
    value: function (message) {
      const { cmd, callback, error, payload, options } = message;
      const text =
        '{' +
        field('cmd', cmd) +
        field('callback', callback) +
        field('error', error) +
        field('payload', payload) +
        field('options', assign({}, options, { ipcProtocolBlocked: true })) +
        keyField +
        '}';
      post(text);
    },
  });
})();
