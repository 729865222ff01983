// The program's fixture front end: a row of checks through the shell's
// commands and framework operations, each shown as a coloured square and,
// where the program offers it, logged through append_diagnostic_logs. Each
// external-files event takes the queue: a drop marks its square.
const internals = window.__FOLIVOX_INTERNALS__;
const invoke = (cmd, payload) => internals.invoke(cmd, payload);
const names = ['window_state', 'refusal', 'version', 'storage', 'handover', 'logging', 'drop'];
const squares = {};
for (const name of names) {
  const square = document.createElement('div');
  square.id = name;
  document.getElementById('checks').appendChild(square);
  squares[name] = square;
}
const mark = (name, state) => (squares[name].className = state);

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: error };
  }
}

let logging = true;
async function log(event, metadata) {
  if (!logging) return;
  const entry = { timestamp: new Date().toISOString(), level: 'info', source: 'frontend', module: 'fixture', event, metadata };
  const sent = await settle(invoke('append_diagnostic_logs', { entries: [entry], dropped: 0 }));
  if (!sent.ok && String(sent.value).includes('not found')) {
    logging = false;
    mark('logging', 'unavailable');
  } else {
    mark('logging', sent.ok ? 'pass' : 'fail');
  }
}

function idb(action) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('program-fixture', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite');
      let result;
      action(tx.objectStore('kv'), (value) => (result = value));
      tx.oncomplete = () => resolve(result);
      tx.onerror = () => reject(tx.error);
    };
  });
}

const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
let ready = false;
async function uiReady() {
  ready = true;
  await frames();
  await log('fixture.ui_ready', {});
  await invoke('desktop_ui_ready', { generation: 0 });
}

// Against a service on this machine (a test's fake), sign-in starts at once:
// the browser's callback then arrives as a second instance.
async function signInOnLoopback() {
  const region = await settle(invoke('get_service_region'));
  const base = region.ok && region.value ? String(region.value.base) : '';
  if (!/^https:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(base)) return;
  const started = await settle(invoke('start_desktop_auth', {}));
  await log('fixture.sign_in', { ok: started.ok, status: started.ok ? started.value.status : null });
}

// Mode "update": check, download, prepare and install the release on offer,
// as the front end does; the install restarts into the new program.
async function updateStarter() {
  const mode = await settle(invoke('fixture_mode'));
  if (!mode.ok || mode.value !== 'update') return false;
  for (const cmd of ['check_update', 'download_update', 'prepare_for_update', 'install_update']) {
    const result = await settle(invoke(cmd, {}));
    await log('fixture.update_step', { cmd, ok: result.ok, value: result.value });
    if (!result.ok) break;
  }
  return true;
}

// Mode "profiles": the shell hands the service's profile pages to the
// system browser. Mode "download": a PNG the page draws is saved twice under
// one name, as the share panel saves its QR code.
async function handOffStarter() {
  const mode = await settle(invoke('fixture_mode'));
  if (!mode.ok) return false;
  if (mode.value === 'profiles') {
    const opened = await settle(invoke('open_service_profiles'));
    await log('fixture.profiles', { ok: opened.ok, error: opened.ok ? null : String(opened.value) });
    return true;
  }
  if (mode.value !== 'download') return false;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const context = canvas.getContext('2d');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, 64, 64);
  context.fillStyle = '#000000';
  context.fillRect(8, 8, 24, 24);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const url = URL.createObjectURL(blob);
  for (let i = 0; i < 2; i += 1) {
    const link = document.createElement('a');
    link.href = url;
    link.download = 'QRCode.png';
    document.body.append(link);
    link.click();
    link.remove();
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  // An address of elsewhere is refused.
  const outside = document.createElement('a');
  outside.href = 'https://downloads.invalid/other.png';
  outside.download = 'other.png';
  document.body.append(outside);
  outside.click();
  outside.remove();
  await log('fixture.download', { size: blob.size });
  return true;
}

async function main() {
  if (await updateStarter()) return;
  if (await handOffStarter()) return;
  const state = await settle(invoke('desktop_window_state'));
  const stateOk = state.ok && state.value && state.value.generation === 0 && state.value.effects === false;
  mark('window_state', stateOk ? 'pass' : 'fail');
  await log('fixture.window_state', { ok: stateOk, value: state.value });

  const refused = await settle(invoke('event:emit', { event: 'x', payload: null }));
  const refusedOk = !refused.ok && refused.value === 'Command event:emit not allowed by ACL';
  mark('refusal', refusedOk ? 'pass' : 'fail');
  await log('fixture.refusal', { ok: refusedOk, text: refused.value });

  const version = await settle(invoke('app:version'));
  mark('version', version.ok && version.value === '1.1.0' ? 'pass' : 'fail');
  await log('fixture.version', { value: version.value });

  const stored = localStorage.getItem('program-fixture');
  const indexed = await idb((store, done) => {
    const get = store.get('token');
    get.onsuccess = () => done(get.result ?? null);
  });
  let secondRun = false;
  if (stored === null && indexed === null) {
    const token = `t${Date.now()}`;
    localStorage.setItem('program-fixture', token);
    await idb((store) => store.put(token, 'token'));
    mark('storage', 'written');
    await log('fixture.storage', { written: token });
  } else {
    secondRun = true;
    mark('storage', stored !== null && stored === indexed ? 'pass' : 'fail');
    await log('fixture.storage', { local: stored, indexed });
  }

  const handler = internals.transformCallback(async () => {
    const taken = await settle(invoke('fixture_take_external_files'));
    const batches = taken.ok ? taken.value : [];
    const drop = batches.find((batch) => batch.source === 'drop');
    if (drop) {
      mark('drop', drop.files.every((file) => file.token && file.name && !('path' in file)) ? 'pass' : 'fail');
      await log('fixture.drop', { names: drop.files.map((file) => file.name) });
      if (!ready) await uiReady();
    } else if (!ready) {
      mark('handover', 'pass');
      await log('fixture.handover', {});
      await uiReady();
    } else {
      await invoke('window:close');
    }
  });
  await invoke('event:listen', { event: 'folivox://external-files', target: { kind: 'Any' }, handler });
  await signInOnLoopback();
  // The first run waits with its splash until another instance hands over.
  if (secondRun) await uiReady();
}

main().catch((error) => log('fixture.failure', { error: String(error) }));

// Books named on the program's own command line wait in the queue without an
// event: each is read through its token, summed and logged, and its batch's
// tokens released; then the page is ready.
async function readLaunchBooks() {
  const taken = await settle(invoke('take_pending_open_files'));
  if (!taken.ok || taken.value.length === 0) return;
  for (const batch of taken.value) {
    for (const file of batch.files) {
      const started = performance.now();
      const read = await settle(invoke('read_external_file', { token: file.token }));
      const readMs = Math.round(performance.now() - started);
      const bytes = read.ok && read.value instanceof Uint8Array ? read.value : null;
      let sum = 0;
      if (bytes) for (let i = 0; i < bytes.length; i += 1) sum += bytes[i];
      await log('fixture.book_read', {
        batch: batch.source,
        name: file.name,
        type: Object.prototype.toString.call(read.value),
        length: bytes ? bytes.length : null,
        sum,
        readMs,
        error: read.ok ? null : read.value,
      });
    }
    await invoke('release_external_files', { tokens: batch.files.map((file) => file.token) });
  }
  if (!ready) await uiReady();
}

readLaunchBooks().catch((error) => log('fixture.failure', { error: String(error) }));
