// The demo course: shows that the shell's bridge works (store, device
// information, local server) and tells the shell when it is ready. In a plain
// browser there is no window.AppHost; the page then says so and stays usable.
(function () {
  'use strict';

  const RECORD = { namespace: 'projects', projectId: 'demo', key: 'greeting' };
  const VISITS = { namespace: 'projects', projectId: 'demo', key: 'visits' };

  function hasBridge() {
    return !!(window.AppHost && typeof window.AppHost.callHandler === 'function');
  }

  // One bridge request; resolves with the decoded answer (the facility may
  // hand it over as a JSON text or as a value).
  async function bridge(action, fields) {
    if (!hasBridge()) throw new Error('Not running inside the Lumbra shell');
    const answer = await window.AppHost.callHandler('AppBridge', Object.assign({ action: action }, fields || {}));
    if (typeof answer === 'string') {
      try { return JSON.parse(answer); } catch (e) { return answer; }
    }
    return answer === undefined ? null : answer;
  }

  const $ = (id) => document.getElementById(id);

  function setStatus(text, kind) {
    const el = $('greeting-status');
    el.textContent = text;
    el.className = 'status' + (kind ? ' status-' + kind : '');
  }

  function setBadge(text, kind) {
    const el = $('bridge-badge');
    el.textContent = text;
    el.className = 'badge badge-' + kind;
  }

  function showRecord(record) {
    const data = record && record.data;
    $('stored-text').textContent = data && typeof data.text === 'string' ? data.text : '\u2014';
    $('stored-updated').textContent = record && record.updatedAt ? new Date(record.updatedAt).toLocaleString() : '\u2014';
    if (data && typeof data.text === 'string' && data.text) $('hero-title').textContent = data.text;
  }

  async function readGreeting() {
    try {
      const record = await bridge('READ', RECORD);
      showRecord(record);
      setStatus(record ? 'Read from the store.' : 'Nothing saved yet.', 'ok');
    } catch (e) {
      setStatus(e.message, 'error');
    }
  }

  async function saveGreeting(event) {
    event.preventDefault();
    const text = $('greeting-input').value.trim() || 'Hello from Lumbra!';
    try {
      await bridge('SAVE', Object.assign({ payload: { text: text, savedAt: new Date().toISOString() } }, RECORD));
      setStatus('Saved.', 'ok');
      await readGreeting();
    } catch (e) {
      setStatus(e.message, 'error');
    }
  }

  // Every start is counted in the store: read, save the next count, read it
  // back, so the page shows a full round trip without anyone pressing a button.
  async function countVisit() {
    const el = $('visit-count');
    try {
      const before = await bridge('READ', VISITS);
      const count = (before && before.data && Number(before.data.count)) || 0;
      await bridge('SAVE', Object.assign({ payload: { count: count + 1, at: new Date().toISOString() } }, VISITS));
      const after = await bridge('READ', VISITS);
      el.textContent = after && after.data ? after.data.count + ' (saved and read back)' : 'Not stored';
    } catch (e) {
      el.textContent = e.message;
    }
  }

  function addFact(list, name, value) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = value === null || value === undefined ? '\u2014' : String(value);
    list.append(dt, dd);
  }

  const DEVICE_FACTS = [
    ['platform', 'Platform'],
    ['computerName', 'Computer'],
    ['modelName', 'Model'],
    ['osRelease', 'System'],
    ['arch', 'Architecture'],
    ['activeCPUs', 'Processors'],
    ['memorySize', 'Memory'],
  ];

  function formatFact(key, value) {
    if (key === 'memorySize' && typeof value === 'number') return (value / 1073741824).toFixed(1) + ' GB';
    return value;
  }

  async function showDevice() {
    const list = $('device-facts');
    try {
      const info = await bridge('GET_DEVICE_INFO');
      list.replaceChildren();
      if (!info || typeof info !== 'object') {
        addFact(list, 'Status', 'No answer');
        return;
      }
      let shown = 0;
      for (const [key, label] of DEVICE_FACTS) {
        if (info[key] !== undefined) { addFact(list, label, formatFact(key, info[key])); shown++; }
      }
      if (shown === 0) for (const key of Object.keys(info).slice(0, 8)) addFact(list, key, info[key]);
    } catch (e) {
      list.replaceChildren();
      addFact(list, 'Status', e.message);
    }
  }

  // A URL is shown as code, anything else as a plain note.
  function showServerLine(text, isUrl) {
    const line = $('server-line');
    const el = document.createElement(isUrl ? 'code' : 'span');
    el.id = 'server-url';
    if (!isUrl) el.className = 'note';
    el.textContent = text;
    line.replaceChildren(el);
  }

  async function showServer() {
    try {
      const url = await bridge('GET_LOCAL_SERVER_URL');
      if (typeof url === 'string' && url) showServerLine(url, true);
      else showServerLine('Not started yet', false);
    } catch (e) {
      showServerLine(e.message, false);
    }
  }

  // Links the shell was started with or receives while the course runs. The
  // console (which the shell keeps in its log) gets them without query and
  // fragment, where a sign-in code may travel.
  function linkForLog(url) {
    return String(url).split(/[?#]/)[0];
  }

  function showLink(url, how) {
    $('link-url').textContent = url;
    $('link-how').textContent = how;
    console.info('Demo course: ' + how + ' ' + linkForLog(url));
  }

  // Events from the shell.
  window.SdkReceiveMessage = function (message) {
    if (!message || message.action !== 'APP_LINK_RECEIVED') return;
    const url = message.payload && message.payload.url;
    if (typeof url === 'string') showLink(url, 'link received');
  };

  async function showStartLink() {
    try {
      const answer = await bridge('GET_APP_LINK', { payload: { consume: true } });
      if (answer && typeof answer.url === 'string') showLink(answer.url, 'opened with link');
    } catch (e) {
      $('link-how').textContent = e.message;
    }
  }

  async function start() {
    $('greeting-form').addEventListener('submit', saveGreeting);
    $('read-button').addEventListener('click', readGreeting);
    if (!hasBridge()) {
      setBadge('Plain browser', 'offline');
      setStatus('Open this course in the Lumbra shell to use the store.', 'muted');
      $('save-button').disabled = true;
      $('read-button').disabled = true;
      showServerLine('Only available inside the shell', false);
      $('visit-count').textContent = 'Only counted inside the shell';
      const list = $('device-facts');
      list.replaceChildren();
      addFact(list, 'Status', 'Only available inside the shell');
      $('link-how').textContent = 'Only available inside the shell';
      return;
    }
    setBadge('Connected to the shell', 'online');
    // Show the first answers behind the shell's loading overlay, but never let
    // a slow one hold back READY: the overlay stays up until READY arrives.
    const firstAnswers = Promise.all([countVisit(), readGreeting(), showDevice(), showServer(), showStartLink()]);
    await Promise.race([firstAnswers, new Promise((resolve) => setTimeout(resolve, 2000))]);
    try { await bridge('READY'); } catch (e) { /* READY has no answer */ }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
