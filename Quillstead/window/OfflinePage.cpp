#include "window/OfflinePage.h"

#include "core/L10n.h"

namespace quill::window {

OfflinePage::Texts OfflinePage::Texts::current() {
  Texts t;
  t.title = tr("Velto · This computer");
  t.cannotReach = tr("Cannot reach Velto");
  t.stillHere = tr("The recordings and notes on this computer are still here");
  t.reconnect = tr("Reconnect");
  t.loading = tr("Loading");
  t.week = {tr("Sun"), tr("Mon"), tr("Tue"), tr("Wed"), tr("Thu"), tr("Fri"), tr("Sat")};
  t.minutes = tr("{n} min");
  t.processing = tr("Processing");
  t.recording = tr("Recording");
  t.notFinished = tr("Not finished");
  t.uploaded = tr("Uploaded");
  t.onlyHere = tr("Only on this computer");
  t.notProcessed = tr("Not processed yet");
  t.untitled = tr("Untitled meeting");
  t.cannotRead = tr("Cannot read the recordings on this computer: {e}");
  t.meetingsHere = tr("Meetings on this computer");
  t.noRecordings = tr("No recordings on this computer yet");
  t.allMeetings = tr("All meetings");
  t.verdict = tr("Verdict");
  t.chapters = tr("Chapters");
  t.decisions = tr("Decisions");
  t.openQuestions = tr("Open questions");
  t.transcript = tr("Transcript");
  t.notesNotFinished = tr("Notes were not finished");
  t.notesNotReady = tr("Notes are not ready yet, they continue once the network is back");
  t.connecting = tr("Connecting");
  t.onlyInApp = tr("This page only opens inside the Velto app");
  return t;
}

std::string OfflinePage::j(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '`':
        out += "\\`";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string OfflinePage::html() { return html(Texts::current()); }

std::string OfflinePage::html(const Texts& t) {
  std::string week = "[";
  for (std::size_t i = 0; i < t.week.size(); ++i) {
    if (i) week += ",";
    week += "\"" + j(t.week[i]) + "\"";
  }
  week += "]";

  std::string page;
  page += R"(<!doctype html>
<html lang=")" +
          L10n::tag() + R"(">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" +
          j(t.title) + R"(</title>
<style>
:root{--page:#EEF0F3;--sheet:#F7F8FA;--surface:#fff;--hair:rgba(11,13,16,.08);--fill:rgba(11,13,16,.04);
--text:#0B0D10;--text2:#4A525C;--text3:#7E858D;--accent:#2B4CFF;--danger:#C4291C;--rec:#E5302F}
*{box-sizing:border-box}
html,body{margin:0;background:var(--page);color:var(--text)}
body{font:15px/26px -apple-system,system-ui,"PingFang TC","Noto Sans TC",system-ui,sans-serif;
-webkit-font-smoothing:antialiased}
.col{max-width:880px;margin:0 auto;padding:32px 32px 64px}
.brand{display:flex;align-items:center;gap:8px;font-weight:600;margin-bottom:20px}
.brand svg{width:20px;height:20px}
.banner{background:var(--surface);border-radius:12px;box-shadow:0 0 0 1px var(--hair);padding:16px 20px;
display:flex;align-items:center;gap:14px;margin-bottom:28px}
.banner .dot{width:10px;height:10px;border-radius:50%;background:var(--text3);flex:none}
.banner .txt{flex:1;min-width:0}
.banner .t{font-weight:600}
#why{color:var(--text2);font-size:13px;line-height:20px}
.btn{height:32px;padding:0 14px;border:0;border-radius:6px;background:var(--text);color:#fff;font:600 13px/32px inherit;
font-family:inherit;cursor:pointer}
.btn:active{transform:scale(.98);opacity:.9}
.btn:disabled{opacity:.4;cursor:default}
.btn.ghost{background:transparent;color:var(--text);box-shadow:0 0 0 1px var(--hair)}
h1{font-size:22px;line-height:30px;margin:8px 0 4px}
.list{display:flex;flex-direction:column;gap:8px;margin-top:12px}
.row{display:block;width:100%;text-align:left;background:var(--sheet);border:0;border-radius:12px;padding:12px 16px;
font:inherit;color:inherit;cursor:pointer}
.row:hover{background:var(--surface)}
.line1{display:flex;align-items:center;gap:10px;min-width:0}
.stamp,.r-meta,.ts,.mins{font-variant-numeric:tabular-nums}
.stamp{color:var(--text3);font-size:13px;flex:none}
.ttl{flex:1;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-weight:600}
.untitled{color:var(--text3);font-weight:400}
.chip{font-size:12px;line-height:20px;padding:0 8px;border-radius:6px;background:var(--fill);color:var(--text2);flex:none}
.chip.fail{color:var(--danger);background:rgba(196,41,28,.08)}
.chip.rec{color:var(--rec);background:rgba(229,48,47,.08)}
.mins{color:var(--text3);font-size:13px}
.sum{color:var(--text2);font-size:14px;line-height:22px;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden}
.empty,.note{color:var(--text2);padding:24px 0}
.r-meta{color:var(--text3);font-size:13px}
.sec{margin-top:24px}
.sec h2{font-size:13px;text-transform:uppercase;letter-spacing:.04em;color:var(--text3);margin:0 0 8px}
.item{padding:6px 0;border-top:1px solid var(--hair)}
.x{color:var(--text2);font-size:14px}
.verdict{font-size:17px;line-height:28px}
.line{display:flex;gap:10px;padding:2px 0}
.ts{width:44px;flex:none;color:var(--text3);font-size:13px}
.sp{font-weight:600;flex:none}
</style>
</head>
<body>
<div class="col">
<div class="brand"><svg viewBox="0 0 20 20" aria-hidden="true"><circle cx="11" cy="9" r="7" fill="#0B0D10"/><path d="M3 19 L5 12 L9 15 Z" fill="#0B0D10"/></svg><span>Velto</span></div>
<div class="banner"><div class="dot"></div><div class="txt"><div class="t">)" +
          j(t.cannotReach) + R"(</div><div id="why">)" + j(t.stillHere) +
          R"(</div></div><button class="btn" id="retry">)" + j(t.reconnect) + R"(</button></div>
<div id="main"><div class="empty">)" +
          j(t.loading) + R"(</div></div>
</div>
<script>
(function () {
  'use strict';
  var WEEK = )" +
          week + R"(;
  var T = {
    still: ")" +
          j(t.stillHere) + R"(",
    min: ")" +
          j(t.minutes) + R"(",
    processing: ")" +
          j(t.processing) + R"(",
    recording: ")" +
          j(t.recording) + R"(",
    notFinished: ")" +
          j(t.notFinished) + R"(",
    uploaded: ")" +
          j(t.uploaded) + R"(",
    onlyHere: ")" +
          j(t.onlyHere) + R"(",
    notProcessed: ")" +
          j(t.notProcessed) + R"(",
    untitled: ")" +
          j(t.untitled) + R"(",
    cannotRead: ")" +
          j(t.cannotRead) + R"(",
    meetingsHere: ")" +
          j(t.meetingsHere) + R"(",
    noRecordings: ")" +
          j(t.noRecordings) + R"(",
    allMeetings: ")" +
          j(t.allMeetings) + R"(",
    verdict: ")" +
          j(t.verdict) + R"(",
    chapters: ")" +
          j(t.chapters) + R"(",
    decisions: ")" +
          j(t.decisions) + R"(",
    openQuestions: ")" +
          j(t.openQuestions) + R"(",
    transcript: ")" +
          j(t.transcript) + R"(",
    notesNotFinished: ")" +
          j(t.notesNotFinished) + R"(",
    notesNotReady: ")" +
          j(t.notesNotReady) + R"(",
    connecting: ")" +
          j(t.connecting) + R"(",
    onlyInApp: ")" +
          j(t.onlyInApp) + R"("
  };
  // The texts as markup; the script's own strings (T) are used as plain text.
  var E = {};
  Object.keys(T).forEach(function (k) { E[k] = esc(T[k]); });
  var main = document.getElementById('main');

  function esc(v) {
    if (v === null || v === undefined) return '';
    return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function pad(n) { n = String(n); return n.length < 2 ? '0' + n : n; }
  function stamp(s) {
    if (!s) return '';
    var d = new Date(s);
    if (isNaN(d.getTime())) return '';
    return (d.getMonth() + 1) + '/' + d.getDate() + ' ' + WEEK[d.getDay()] + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes());
  }
  function minutes(sec) {
    var n = Number(sec);
    if (!sec || !n) return '';
    return T.min.replace('{n}', String(Math.max(1, Math.round(n / 60))));
  }
  function clock(t) {
    var n = Number(t) || 0;
    return pad(Math.floor(n / 60)) + ':' + pad(Math.floor(n % 60));
  }
  function chip(m) {
    if (!m.finished) return '<span class="chip rec">' + E.recording + '</span>';
    if (m.step === 'failed') return '<span class="chip fail">' + E.notFinished + '</span>';
    if (m.step === 'mix' || m.step === 'transcribe' || m.step === 'notes')
      return '<span class="chip">' + E.processing + '</span>';
    if (m.upload_state === 'done') return '<span class="chip">' + E.uploaded + '</span>';
    if (m.has_notes === true) return '<span class="chip">' + E.onlyHere + '</span>';
    return '<span class="chip">' + E.notProcessed + '</span>';
  }
  function title(m) {
    return m && m.title ? esc(m.title) : '<span class="untitled">' + E.untitled + '</span>';
  }

  // The list follows the data home while it is shown: a meeting that ends or goes away
  // meanwhile appears or leaves without a press on Reconnect.
  var listShown = false, listed = null;
  function showList() {
    listShown = true;
    listed = null;
    refreshList();
  }
  function refreshList() {
    window.velto.local().then(function (reply) {
      if (!listShown) return;
      var meetings = (reply && reply.meetings) || [];
      var seen = JSON.stringify(meetings);
      if (seen === listed) return;
      listed = seen;
      var html = '<h1>' + E.meetingsHere + '</h1>';
      if (meetings.length) {
        html += '<div class="list">';
        meetings.forEach(function (m) {
          html += '<button class="row" data-f="' + esc(m.folder) + '"><div class="line1">' +
            '<span class="stamp">' + esc(stamp(m.started_at)) + '</span>' +
            '<span class="ttl">' + title(m) + '</span>' + chip(m) + '</div>';
          if (m.duration_sec) html += '<div class="mins">' + esc(minutes(m.duration_sec)) + '</div>';
          if (m.summary) html += '<div class="sum">' + esc(m.summary) + '</div>';
          else if (m.error) html += '<div class="sum">' + esc(m.error) + '</div>';
          html += '</button>';
        });
        html += '</div>';
      } else {
        html += '<div class="empty">' + E.noRecordings + '</div>';
      }
      main.innerHTML = html;
      Array.prototype.forEach.call(main.querySelectorAll('.row'), function (row) {
        row.addEventListener('click', function () { showMeeting(row.getAttribute('data-f')); });
      });
    }, function (e) {
      if (!listShown) return;
      listed = null;
      var message = e && e.message !== undefined ? e.message : e;
      main.innerHTML = '<div class="empty">' + E.cannotRead.replace('{e}', function () { return esc(message); }) + '</div>';
    });
  }

  function section(heading, body) {
    return body ? '<section class="sec"><h2>' + heading + '</h2>' + body + '</section>' : '';
  }

  function showMeeting(folder) {
    listShown = false;
    window.velto.localMeeting(folder).then(function (reply) {
      var m = (reply && reply.meeting) || {};
      var row = reply ? reply.row : null;
      var heading = row && row.title ? (m.title ? esc(m.title) : esc(row.title)) : title(m);
      var meta = [stamp(m.started_at), minutes(m.duration_sec)].filter(function (x) { return x; })
        .map(esc).join(' · ');
      var html = '<button class="btn ghost back" id="back">' + E.allMeetings + '</button>' +
        '<h1>' + heading + '</h1><div class="r-meta">' + meta + '</div>';
      if (row) {
        html += section(E.verdict, row.verdict ? '<div class="verdict">' + esc(row.verdict) + '</div>' : '');
        html += section(E.chapters, (row.chapters || []).map(function (c) {
          return '<div class="item"><b>' + esc(c.title) + '</b>' +
            (c.result ? '<div class="x">' + esc(c.result) + '</div>' : '') + '</div>';
        }).join(''));
        html += section(E.decisions, (row.decisions || []).map(function (d) {
          return '<div class="item">' + esc(d.text) +
            (d.owner ? '<div class="x">' + esc(d.owner) + '</div>' : '') + '</div>';
        }).join(''));
        html += section(E.openQuestions, (row.open_questions || []).map(function (q) {
          return '<div class="item">' + esc(q.text) + '</div>';
        }).join(''));
        html += section(E.transcript, (row.transcript || []).map(function (l) {
          return '<div class="line"><span class="ts">' + clock(l.t) + '</span><span class="sp">' +
            esc(l.speaker) + '</span><span>' + esc(l.text) + '</span></div>';
        }).join(''));
      } else {
        html += '<div class="note">' + (m.step === 'failed'
          ? (m.error ? esc(m.error) : E.notesNotFinished) : E.notesNotReady) + '</div>';
      }
      main.innerHTML = html;
      document.getElementById('back').addEventListener('click', showList);
      window.scrollTo(0, 0);
    }, function () { showList(); });
  }

  var retry = document.getElementById('retry');
  retry.addEventListener('click', function () {
    retry.disabled = true;
    retry.textContent = T.connecting;
    try { window.velto.reconnect().catch(function () {}); } catch (e) {}
  });

  if (!window.velto) {
    main.innerHTML = '<div class="empty">' + E.onlyInApp + '</div>';
    return;
  }
  window.velto.hello().then(function (reply) {
    if (reply && reply.error)
      document.getElementById('why').textContent = T.still + ' · ' + reply.error;
  }, function () {});
  window.velto.onStatus(function (ev) {
    if (ev && ev.type === 'open' && typeof ev.hash === 'string' && ev.hash.indexOf('#/local/') === 0) {
      var folder;
      try { folder = decodeURIComponent(ev.hash.slice(8)); } catch (e) { return; }
      showMeeting(folder);
    }
  });
  showList();
  setInterval(function () { if (listShown) refreshList(); }, 2000);
})();
</script>
</body>
</html>
)";
  return page;
}

}  // namespace quill::window
