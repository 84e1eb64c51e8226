// The load of make soak: bridge calls (store, files, device facts), downloads
// through the shell's HTTP client, byte ranges from the local server, and a
// restart of the page every RESTART_MS. Each round is logged to the console,
// which the shell's log captures ("soak round N").
(function () {
  'use strict';

  const RESTART_MS = 20000;
  const MEDIA_BYTES = 1 << 20;

  async function bridge(action, fields) {
    const answer = await window.AppHost.callHandler('AppBridge', Object.assign({ action: action }, fields || {}));
    if (typeof answer === 'string') {
      try { return JSON.parse(answer); } catch (e) { return answer; }
    }
    return answer === undefined ? null : answer;
  }

  function expect(condition, what) {
    if (!condition) throw new Error('soak: ' + what);
  }

  // A megabyte of known bytes, as base64.
  function mediaBase64() {
    const bytes = new Uint8Array(MEDIA_BYTES);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 0xff;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  async function storeRound(round) {
    const key = 'k' + (round % 16);
    const saved = await bridge('SAVE', { namespace: 'projects', projectId: 'soak', key: key,
                                         payload: { round: round, text: 'x'.repeat(2048) } });
    expect(saved === null, 'SAVE answered ' + JSON.stringify(saved));
    const read = await bridge('READ', { namespace: 'projects', projectId: 'soak', key: key });
    expect(read && read.data && read.data.round === round, 'READ gave back another value');
    const names = await bridge('LIST', { namespace: 'projects', projectId: 'soak', key: '' });
    expect(Array.isArray(names), 'LIST answered no list');
    if (round % 5 === 4) await bridge('DELETE', { namespace: 'projects', projectId: 'soak', key: key });
    await bridge('GET_DEVICE_INFO');
  }

  async function filesRound(round, server, supportDir) {
    const mediaUrl = server + '/downloaded-files/soak/media.bin';
    const copy = await bridge('DOWNLOAD_TO_PATH', { payload: { url: mediaUrl, destPath: supportDir + '/soak/copy.bin' } });
    expect(copy && copy.success && copy.size === MEDIA_BYTES, 'DOWNLOAD_TO_PATH: ' + JSON.stringify(copy));
    const again = await bridge('DOWNLOAD_FILE', { payload: { url: mediaUrl, path: 'soak/again.bin' } });
    expect(again && again.success, 'DOWNLOAD_FILE: ' + JSON.stringify(again));
    const listed = await bridge('LIST_DIR', { payload: { path: supportDir + '/soak' } });
    expect(listed && listed.success, 'LIST_DIR: ' + JSON.stringify(listed));
    // Byte ranges, as a media element asks for them.
    for (let i = 0; i < 8; i++) {
      const start = ((round * 7919 + i * 104729) % (MEDIA_BYTES - 4096));
      const response = await fetch(mediaUrl, { headers: { Range: 'bytes=' + start + '-' + (start + 4095) } });
      expect(response.status === 206, 'range answered ' + response.status);
      const body = new Uint8Array(await response.arrayBuffer());
      expect(body.length === 4096 && body[0] === ((start * 31 + 7) & 0xff), 'range content');
    }
  }

  async function load(started) {
    const status = document.getElementById('status');
    const server = await bridge('GET_LOCAL_SERVER_URL');
    const support = await bridge('GET_APP_SUPPORT_DIR');
    expect(support && support.success, 'GET_APP_SUPPORT_DIR: ' + JSON.stringify(support));
    const supportDir = support.path;
    const media = await bridge('SAVE_BASE64_FILE', { payload: { base64: mediaBase64(), path: 'soak/media.bin' } });
    expect(media && media.success, 'SAVE_BASE64_FILE: ' + JSON.stringify(media));
    for (let round = 0; Date.now() - started < RESTART_MS; round++) {
      try {
        await storeRound(round);
        await filesRound(round, server, supportDir);
        console.log('soak round ' + round);
        status.textContent = 'Round ' + round;
      } catch (e) {
        console.error('soak failure: ' + e.message);
        status.textContent = e.message;
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
    }
  }

  async function run() {
    const started = Date.now();
    try { await bridge('READY'); } catch (e) { /* READY has no answer */ }
    try {
      await load(started);
    } catch (e) {
      console.error('soak failure: ' + e.message);
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    console.log('soak restart');
    location.reload();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
