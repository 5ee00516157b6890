(function () {
  'use strict';
  if (window.velto && window.velto.native) return;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var unlisten = EventTarget.prototype.removeEventListener;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var assign = Object.assign;
  var PromiseType = Promise;
  var MapType = Map;
  var logError = console.error.bind(console);

  // The relay runs only in the app's own window, at document start like this script, in an order
  // WebKit does not promise: it answers a probe if it is there already, and announces itself when
  // it starts. Either way this happens before any script of the page runs.
  var relayHere = false;
  var here = function () { relayHere = true; };
  listen.call(doc, 'velto-relay-here', here, true);
  dispatch.call(doc, new Custom('velto-relay-probe'));
  unlisten.call(doc, 'velto-relay-here', here, true);
  if (relayHere) install();
  else {
    var late = function () {
      unlisten.call(doc, 'velto-relay-here', late, true);
      install();
    };
    listen.call(doc, 'velto-relay-here', late, true);
  }

  function install() {
  if (window.velto && window.velto.native) return;
  var subs = new Set();
  var last = null;
  var giveSession = null;
  var pending = new MapType();
  var seq = 0;

  listen.call(doc, 'velto-relay-reply', function (e) {
    var r;
    try { r = parse(String(e.detail)); } catch (x) { return; }
    var waiting = pending.get(r && r.id);
    if (!waiting) return;
    pending.delete(r.id);
    if (typeof r.error === 'string') waiting.reject(new Error(r.error));
    else {
      var value = null;
      try { value = typeof r.json === 'string' ? parse(r.json) : null; } catch (x) { value = null; }
      waiting.resolve(value);
    }
  }, true);

  function post(body) {
    return new PromiseType(function (resolve, reject) {
      var id = ++seq;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new Custom('velto-relay-request',
                                    { detail: stringify({ id: id, body: body }) }));
    });
  }

  function call(cmd, args) {
    var message = assign({}, args || {});
    message.cmd = cmd;
    return post(message);
  }

  function tokens(s) {
    if (s && s.access_token && s.refresh_token)
      return { access_token: s.access_token, refresh_token: s.refresh_token };
    return null;
  }

  function guarded(cb, ev) {
    try { cb(ev); } catch (e) { logError(e); }
  }

  var velto = {
    native: true,
    version: 1,
    startRecording: function (opts) { return call('start', opts); },
    stopRecording: function (opts) { return call('stop', opts); },
    pauseRecording: function (paused) { return call('pause', { paused: paused !== false }); },
    resumeRecording: function () { return call('pause', { paused: false }); },
    discardRecording: function () { return call('discard'); },
    status: function () { return call('status'); },
    apps: function () { return call('apps'); },
    onStatus: function (cb) {
      subs.add(cb);
      if (last) guarded(cb, last);
      return function () { subs.delete(cb); };
    },
    openPermissions: function () { return call('openPermissions'); },
    upload: function (folder, session, opts) {
      return call('upload', { folder: folder, session: tokens(session),
                              consent: opts && opts.consent ? opts.consent : 1 });
    },
    uploadAudio: function (id) { return call('uploadAudio', { id: id }); },
    keepLocal: function (folder) { return call('keepLocal', { folder: folder }); },
    reprocess: function (folder) { return call('reprocess', { folder: folder }); },
    local: function () { return call('local'); },
    localMeeting: function (folder) { return call('localMeeting', { folder: folder }); },
    localAudio: function (id) { return call('localAudio', { id: id }); },
    setSession: function (session) { return call('session', { session: tokens(session) }); },
    reconnect: function () { return call('reconnect'); },
    hello: function () { return call('hello'); },
    setLanguage: function (language) { return call('language', { language: language }); },
    setLocale: function (locale) { return call('locale', { locale: locale }); },
    relaunch: function () { return call('relaunch'); },
    provideSession: function (fn) { giveSession = fn; },
    _session: async function () {
      if (!giveSession) return null;
      try { return tokens(await giveSession()); } catch (e) { return null; }
    },
    _emit: function (ev) {
      if (ev && ev.type === 'status') last = ev;
      subs.forEach(function (cb) { guarded(cb, ev); });
    }
  };
  Object.defineProperty(window, 'velto',
                        { value: velto, writable: false, configurable: false, enumerable: true });
  }
})();
