/*
 * terminal.js - zel-terminal's page: shows what the simulated terminal
 * draws and outputs, and sends what the person in front of it does.
 *
 * The server pushes every change on one event stream (/events): "screen"
 * when the picture changed, "state" with the outputs, waits and reader,
 * "log" with each command and event. The page never polls. Card data
 * typed into the entry pad live in this file's variables until they are
 * sent, are shown only as dots and are never logged. Of the cards the
 * page learns no secret: names, types, a masked identifier and which
 * responders a card has. A recording of the session is kept by the
 * server; the page starts and stops it and offers the test made of it.
 */
'use strict';

const $ = (id) => document.getElementById(id);
const HISTORY_LIMIT = 200;
const LOG_LIMIT = 500;

let state = null;
let zoom = 2;
let zoomChoice = 'fit';
let cardFiles = { file: null, files: [] };
let screenNumber = 0;
let lastLog = 0;
let audio = null;
const shownNumbers = new Set();

/* ---- talking to the server ------------------------------------------- */

async function act(action, body) {
  const res = await fetch('/api/' + action, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim());
  return JSON.parse(text);
}

function report(error) {
  console.warn(error.message);
}

async function getJson(path) {
  const res = await fetch(path);
  return res.json();
}

/* ---- the screen --------------------------------------------------------- */

const FIT_LIMIT = 2;

function deviceScale() {
  return Math.max(1, Math.min(4, Math.ceil(zoom * (window.devicePixelRatio || 1) - 0.01)));
}

function pixels(style, ...names) {
  return names.reduce((sum, n) => sum + (parseFloat(style[n]) || 0), 0);
}

/* "Fit": the largest zoom up to 2x at which the screen (and the keypad,
 * where it stands beside it) fits the window's width. */
function fitZoom() {
  const main = getComputedStyle(document.querySelector('main'));
  const terminal = getComputedStyle($('terminal'));
  const display = getComputedStyle($('display'));
  let room = document.documentElement.clientWidth - pixels(main, 'paddingLeft', 'paddingRight') -
    pixels(terminal, 'paddingLeft', 'paddingRight') - pixels(display, 'borderLeftWidth', 'borderRightWidth');
  if (getComputedStyle($('face')).flexWrap === 'nowrap') {
    room -= $('keypad').offsetWidth + pixels(getComputedStyle($('face')), 'columnGap');
  }
  return Math.max(0.25, Math.min(FIT_LIMIT, Math.floor((room / state.width) * 100) / 100));
}

function chooseZoom() {
  const next = zoomChoice === 'fit' ? (state && state.width ? fitZoom() : FIT_LIMIT) : Number(zoomChoice);
  const changed = next !== zoom;
  zoom = next;
  return changed;
}

function showScreen() {
  if (!state || !state.width) return;
  const img = $('screen');
  const next = new Image();
  next.onload = () => {
    img.src = next.src;
    img.style.width = state.width * zoom + 'px';
    img.style.height = state.height * zoom + 'px';
    /* Whole device pixels a pixel stay sharp as they are; any other zoom is smoothed. */
    img.classList.toggle('crisp', Number.isInteger(zoom * (window.devicePixelRatio || 1)));
  };
  next.src = '/screen.png?scale=' + deviceScale() + '&n=' + screenNumber;
}

function describeScreen() {
  const texts = (state && state.texts) || [];
  $('screen').alt = texts.length ? 'the screen: ' + texts.join(' | ') : 'the screen (empty)';
}

/* The last screen of the application that ended stays in view after the
 * next one has drawn over it. */
function showEnded() {
  const ended = state && state.ended;
  $('last').hidden = !ended;
  if (!ended) return;
  const img = $('last-screen');
  const src = '/history/' + ended.screen + '.png';
  if (img.getAttribute('src') !== src) img.src = src;
  img.style.width = state.width + 'px';
  img.alt = 'the last screen of the application that ended' +
    (ended.texts.length ? ': ' + ended.texts.join(' | ') : ' (empty)');
  $('last-time').textContent = 'at ' + ended.time;
}

function screenPoint(event) {
  const r = $('screen').getBoundingClientRect();
  return {
    x: Math.min(state.width - 1, Math.max(0, Math.floor((event.clientX - r.left) / zoom))),
    y: Math.min(state.height - 1, Math.max(0, Math.floor((event.clientY - r.top) / zoom))),
  };
}

$('screen').addEventListener('pointerdown', (event) => {
  if (!state || !state.width || event.button > 0) return;
  event.preventDefault();
  act('tap', screenPoint(event)).catch(report);
});

/* ---- keys ----------------------------------------------------------------- */

function pressKey(key) {
  act('key', { key }).catch(report);
}

for (const b of document.querySelectorAll('#keypad button')) {
  b.addEventListener('click', () => pressKey(b.dataset.key));
}

const KEYBOARD = {
  Enter: 'enter', Escape: 'cancel', Backspace: 'clear', Delete: 'clear',
  F1: 'f1', F2: 'f2', F3: 'f3', F4: 'f4', ArrowUp: 'up', ArrowDown: 'down',
};

function keyOf(event) {
  if (KEYBOARD[event.key]) return KEYBOARD[event.key];
  if (event.key.length === 1 && event.key > ' ' && event.key <= '~') return event.key;
  return null;
}

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  if ($('pan-pad').open) return panKey(event);
  /* Esc closes an opened screen; it is not the terminal's cancel then. */
  if ($('shown').open || $('card-editor').open) return;
  if (event.target.closest && event.target.closest('select, input, textarea')) return;
  const key = keyOf(event);
  if (!key) return;
  event.preventDefault();
  pressKey(key);
});

/* ---- signatures ------------------------------------------------------------ */

const sign = { strokes: [], current: null, box: null };

function placeSignPad() {
  const capture = state && state.capture;
  const pad = $('sign-pad');
  $('sign-bar').hidden = !capture;
  if (!capture) {
    pad.hidden = true;
    sign.box = null;
    sign.strokes = [];
    return;
  }
  const same = sign.box && sign.box.id === capture.id && sign.box.w === capture.w && sign.box.h === capture.h;
  sign.box = capture;
  pad.hidden = false;
  pad.style.left = capture.x * zoom + 'px';
  pad.style.top = capture.y * zoom + 'px';
  const canvas = $('sign-canvas');
  const dpr = window.devicePixelRatio || 1;
  canvas.style.width = capture.w * zoom + 'px';
  canvas.style.height = capture.h * zoom + 'px';
  canvas.width = Math.round(capture.w * zoom * dpr);
  canvas.height = Math.round(capture.h * zoom * dpr);
  if (!same) sign.strokes = [];
  drawInk();
}

function drawInk() {
  const canvas = $('sign-canvas');
  const ctx = canvas.getContext('2d');
  const s = canvas.width / sign.box.w;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.lineWidth = 2 * s;
  ctx.lineCap = ctx.lineJoin = 'round';
  ctx.strokeStyle = '#0b2a66';
  for (const stroke of sign.strokes) {
    ctx.beginPath();
    stroke.forEach(([x, y], i) => (i ? ctx.lineTo(x * s, y * s) : ctx.moveTo(x * s, y * s)));
    if (stroke.length === 1) ctx.lineTo(stroke[0][0] * s + 0.5, stroke[0][1] * s);
    ctx.stroke();
  }
}

function boxPoint(event) {
  const r = $('sign-canvas').getBoundingClientRect();
  return [
    Math.min(sign.box.w - 1, Math.max(0, Math.round((event.clientX - r.left) / zoom))),
    Math.min(sign.box.h - 1, Math.max(0, Math.round((event.clientY - r.top) / zoom))),
  ];
}

function addPoint(event) {
  const p = boxPoint(event);
  const last = sign.current[sign.current.length - 1];
  if (!last || last[0] !== p[0] || last[1] !== p[1]) sign.current.push(p);
}

const canvas = $('sign-canvas');
canvas.addEventListener('pointerdown', (event) => {
  event.preventDefault();
  canvas.setPointerCapture(event.pointerId);
  sign.current = [];
  sign.strokes.push(sign.current);
  addPoint(event);
  drawInk();
});
canvas.addEventListener('pointermove', (event) => {
  if (!sign.current) return;
  const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [event];
  for (const e of events.length ? events : [event]) addPoint(e);
  drawInk();
});
for (const type of ['pointerup', 'pointercancel']) {
  canvas.addEventListener(type, () => {
    sign.current = null;
  });
}
$('sign-clear').addEventListener('click', () => {
  sign.strokes = [];
  drawInk();
});
$('sign-done').addEventListener('click', () => {
  const strokes = sign.strokes.filter((s) => s.length);
  if (!strokes.length) return;
  act('sign', { strokes })
    .then(() => {
      sign.strokes = [];
      drawInk();
    })
    .catch(report);
});

/* ---- card data entry ----------------------------------------------------------- */

const pan = { pan: '', expiry: '', csc: '', field: 'pan' };
const PAN_LIMITS = { pan: 19, expiry: 6, csc: 5 };

function forgetCardData() {
  pan.pan = pan.expiry = pan.csc = '';
  pan.field = 'pan';
  showCardData();
}

function showCardData() {
  for (const f of ['pan', 'expiry', 'csc']) {
    const out = $(f + '-field');
    out.textContent = '•'.repeat(pan[f].length);
    out.classList.toggle('selected', pan.field === f);
  }
}

function panType(ch) {
  if (ch === 'next') {
    pan.field = { pan: 'expiry', expiry: 'csc', csc: 'pan' }[pan.field];
  } else if (ch === 'back') {
    pan[pan.field] = pan[pan.field].slice(0, -1);
  } else if (pan[pan.field].length < PAN_LIMITS[pan.field]) {
    pan[pan.field] += ch;
  }
  $('pan-error').textContent = '';
  showCardData();
}

function panSend(body) {
  act('card-data', body)
    .then(() => {
      forgetCardData();
      $('pan-pad').close();
    })
    .catch((e) => {
      const line = e.message.replace(/^zel-terminal: /, '');
      $('pan-error').textContent = line;
      /* Refused when no entry waits any more: the pad closes, the log keeps why. */
      const row = $('log').tBodies[0].insertRow();
      row.className = 'command failed';
      cell(row, new Date().toTimeString().slice(0, 8));
      cell(row, 'page');
      cell(row, 'card data', 'name');
      cell(row, line, 'status');
    });
}

function panEnter() {
  const body = { pan: pan.pan };
  if (pan.expiry) body.expiry = pan.expiry;
  if (pan.csc) body.csc = pan.csc;
  panSend(body);
}

function panKey(event) {
  event.preventDefault();
  if (/^[0-9]$/.test(event.key)) panType(event.key);
  else if (event.key === 'Backspace') panType('back');
  else if (event.key === 'Tab') panType('next');
  else if (event.key === 'Enter') panEnter();
  else if (event.key === 'Escape') panSend({ cancel: true });
}

for (const k of ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'back', '0', 'next']) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = { back: '⌫', next: 'Next' }[k] || k;
  b.dataset.pan = k;
  b.addEventListener('click', () => panType(k));
  $('pan-keys').append(b);
}
for (const f of ['pan', 'expiry', 'csc']) {
  $(f + '-field').addEventListener('click', () => {
    pan.field = f;
    showCardData();
  });
}
$('pan-enter').addEventListener('click', panEnter);
$('pan-cancel').addEventListener('click', () => panSend({ cancel: true }));
$('pan-pad').addEventListener('cancel', (event) => event.preventDefault());

function placePanPad() {
  const waiting = state && state.waiting && state.waiting.pan;
  const pad = $('pan-pad');
  if (waiting && !pad.open) {
    forgetCardData();
    pad.showModal();
  } else if (!waiting && pad.open) {
    forgetCardData();
    pad.close();
  }
}

/* ---- cards ------------------------------------------------------------------------- */

/* The card types ({code, name, word}) come with the card files. */
function cardType(code) {
  return (cardFiles.types || []).find((t) => t.code === code);
}
const PARTS = ['apdu', 'frames', 'mifare'];

function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

/* What the page knows of a card: the reader's state carries it. */
function aboutCard(name) {
  return state ? state.reader.cards.find((c) => c.name === name) : undefined;
}

/* One row per card, made once and updated in place, so that a tick or a
 * click is never lost to a redraw. Every control names its card, so that
 * a screen reader says "Present visa", not "Present" four times. */
function cardRow(card) {
  let li = $('cards').querySelector(`li[data-card="${CSS.escape(card.name)}"]`);
  if (li) return li;
  li = document.createElement('li');
  li.dataset.card = card.name;
  const tick = document.createElement('input');
  tick.type = 'checkbox';
  tick.value = card.name;
  tick.title = 'tick two to present them together (a collision)';
  tick.setAttribute('aria-label', 'Tick ' + card.name + ' to present it with others');
  const about = document.createElement('span');
  about.className = 'about';
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = card.name;
  const where = document.createElement('span');
  where.className = 'where';
  const uid = document.createElement('span');
  uid.className = 'uid';
  about.append(name, where, uid);
  const cards = [card.name];
  const buttons = document.createElement('span');
  buttons.className = 'buttons';
  buttons.append(
    button('Present', 'Present ' + card.name, () => act('present', { cards }).catch(report)),
    button('Remove', 'Remove ' + card.name, () => act('remove', { cards }).catch(report)),
    button('Tap', 'Tap ' + card.name, () => act('tap-card', { card: card.name }).catch(report)),
    button('Edit', 'Edit ' + card.name, () => openEditor(card.name)));
  li.append(tick, about, buttons);
  return li;
}

/* The identifier as the page shows it: masked but for its last byte. */
function describeUid(info) {
  if (!info) return '';
  const parts = info.parts.length ? ' · ' + info.parts.join(', ') : '';
  return 'UID ' + info.uid + ' (' + info.uidLength + (info.uidLength === 1 ? ' byte)' : ' bytes)') + parts;
}

function showCards() {
  const reader = state.reader;
  const badge = $('reader');
  badge.textContent = reader.activity;
  badge.classList.toggle('busy', reader.activity !== 'idle');
  $('no-cards').hidden = reader.cards.length > 0;
  const list = $('cards');
  const rows = reader.cards.map((card) => {
    const li = cardRow(card);
    li.classList.toggle('in-field', card.inField);
    li.querySelector('.where').textContent = (cardType(card.type) || { name: 'type ' + card.type }).name +
      (card.active ? ', active' : card.inField ? ', in the field' : '');
    li.querySelector('.uid').textContent = describeUid(card);
    return li;
  });
  /* Cards of another file, or renamed, go; the order is the file's. */
  for (const li of [...list.children]) if (!rows.includes(li)) li.remove();
  rows.forEach((li, i) => {
    if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null);
  });
  /* Another page may have loaded a file: the list of files follows. */
  const names = reader.cards.map((c) => c.name).join('\n');
  if (names !== shownCardNames) {
    shownCardNames = names;
    fetchCards();
  }
}
let shownCardNames = null;

let cardsFetch = null;
function fetchCards() {
  if (cardsFetch) return cardsFetch;
  cardsFetch = getJson('/api/cards')
    .then(showCardFiles)
    .catch(report)
    .finally(() => {
      cardsFetch = null;
    });
  return cardsFetch;
}

function showCardFiles(info) {
  cardFiles = info;
  const types = $('card-type');
  types.replaceChildren(types.options[0], ...info.types.filter((t) => t.word).map((t) => {
    const o = document.createElement('option');
    o.value = t.word;
    o.textContent = t.name;
    return o;
  }));
  const select = $('card-file');
  select.replaceChildren(...(info.files.length ? info.files : ['']).map((name) => {
    const o = document.createElement('option');
    o.value = name;
    o.textContent = name || 'none';
    return o;
  }));
  select.value = info.file || '';
}

function cardFileError(text) {
  $('card-file-error').textContent = text.replace(/^zel-terminal: /, '');
}

function loadCardFile(body) {
  cardFileError('');
  act('card-file', body).then(showCardFiles).catch((e) => {
    cardFileError(e.message);
    $('card-file').value = cardFiles.file || '';
  });
}

$('card-file').addEventListener('change', () => {
  if ($('card-file').value) loadCardFile({ name: $('card-file').value });
});
$('card-file-input').addEventListener('change', () => {
  const input = $('card-file-input');
  const file = input.files[0];
  if (!file) return;
  file.text().then((text) => {
    input.value = '';
    loadCardFile({ name: file.name, text });
  });
});

$('present-selected').addEventListener('click', () => {
  const cards = [...$('cards').querySelectorAll('input:checked')].map((i) => i.value);
  if (cards.length) act('present', { cards }).catch(report);
});
$('remove-all').addEventListener('click', () => act('remove', { cards: [] }).catch(report));

/* ---- the card editor -------------------------------------------------------------------- */

/* Editing starts from what the page knows of the card, never from its
 * secrets: an identifier or responders left empty are kept as they are. */
let editing = null;

function openEditor(name) {
  const info = name ? aboutCard(name) : null;
  editing = info ? info.name : null;
  $('card-editor-title').textContent = info ? 'Edit ' + info.name : 'Add a card';
  $('card-name').value = info ? info.name : '';
  $('card-type').value = info ? (cardType(info.type) || {}).word || '' : '';
  $('card-uid').value = '';
  $('card-uid').required = !info;
  $('card-uid').placeholder = info ? 'unchanged: ' + info.uid : 'e.g. 04A1B2C3D4E5F6';
  $('card-uid-note').textContent = info ? 'Leave it empty to keep the identifier (' + info.uidLength + ' bytes).' : '';
  $('card-parts').value = '';
  $('card-parts-note').textContent = info
    ? 'Leave it empty to keep ' + (info.parts.length ? 'its ' + info.parts.join(', ') : 'it without responders') +
      '; {} takes them all away.'
    : 'Empty: a card that answers no APDU.';
  $('card-error').textContent = '';
  $('card-editor').showModal();
  $('card-name').focus();
}

function editedCard() {
  const card = { name: $('card-name').value.trim() };
  if ($('card-type').value) card.type = $('card-type').value;
  const uid = $('card-uid').value.trim();
  if (uid) card.uid = uid;
  const partsText = $('card-parts').value.trim();
  const keep = [];
  if (!uid) keep.push('uid');
  if (partsText) {
    let parts;
    try {
      parts = JSON.parse(partsText);
    } catch (e) {
      throw new Error('responders and memory: ' + e.message);
    }
    if (!parts || typeof parts !== 'object' || Array.isArray(parts)) {
      throw new Error('responders and memory: a JSON object such as {"apdu": {...}}');
    }
    Object.assign(card, parts);
  } else {
    keep.push(...PARTS);
  }
  const body = { card };
  if (editing) {
    body.replace = editing;
    body.keep = keep;
  }
  return body;
}

$('card-form').addEventListener('submit', (event) => {
  event.preventDefault();
  let body;
  try {
    body = editedCard();
  } catch (e) {
    $('card-error').textContent = e.message;
    return;
  }
  act('card', body)
    .then((info) => {
      showCardFiles(info);
      $('card-editor').close();
    })
    .catch((e) => {
      $('card-error').textContent = e.message.replace(/^zel-terminal: /, '');
    });
});
$('card-cancel').addEventListener('click', () => $('card-editor').close());
$('add-card').addEventListener('click', () => openEditor(null));

/* ---- outputs -------------------------------------------------------------------------- */

function showOutputs() {
  const o = state.outputs;
  if (!o) return;
  const leds = $('leds');
  leds.replaceChildren();
  for (let i = 0; i < 4; ++i) {
    const on = o.leds.some((l) => l.number === i && l.on);
    const dot = document.createElement('span');
    dot.className = 'led' + (on ? ' on' : '');
    dot.title = 'LED ' + i + (on ? ' on' : ' off');
    leds.append(dot);
  }
  const vleds = $('virtual-leds');
  vleds.replaceChildren();
  for (const l of o.virtualLeds) {
    const dot = document.createElement('span');
    dot.className = 'led vled' + (l.status ? ' on' : '');
    dot.title = 'virtual LED ' + l.number + ': ' + l.status;
    vleds.append(dot);
  }
  const w = state.waiting || {};
  const waits = [w.event && 'an event', w.touch && 'a touch', w.signature && 'a signature',
    state.capture && !w.signature && 'a signature in its box', w.pan && 'card data'].filter(Boolean);
  $('waiting').textContent = waits.length ? ' · The application waits for ' + waits.join(', ') : '';
  $('backlight').textContent = o.backlight;
  $('contrast').textContent = o.contrast;
  $('beeps').textContent = o.beeps;
  /* The panel as the settings would make it look: dimmer with less backlight. */
  const light = Math.max(0.25, Math.min(1, o.backlight / 100));
  const contrast = Math.max(0.3, Math.min(1.7, o.contrast / 50));
  $('screen').style.filter = `brightness(${light}) contrast(${contrast})`;
}

function beep(entry) {
  const buzzer = $('buzzer');
  buzzer.classList.add('sounding');
  const ms = Math.min(3000, Math.max(60, entry.duration));
  setTimeout(() => buzzer.classList.remove('sounding'), ms);
  if (!audio || !$('sound').checked) return;
  const osc = audio.createOscillator();
  const gain = audio.createGain();
  osc.frequency.value = Math.min(8000, Math.max(50, entry.frequency || 1000));
  gain.gain.value = 0.08;
  osc.connect(gain).connect(audio.destination);
  osc.start();
  osc.stop(audio.currentTime + ms / 1000);
}

$('sound').addEventListener('change', () => {
  /* Browsers let a page make sound only after the user asked for it. */
  if ($('sound').checked && !audio) audio = new AudioContext();
});

/* ---- history and log ----------------------------------------------------------------------- */

function addShown(shown) {
  if (shownNumbers.has(shown.number)) return;
  shownNumbers.add(shown.number);
  const img = document.createElement('img');
  img.src = '/history/' + shown.number + '.png';
  img.alt = 'screen ' + shown.number + ' at ' + shown.time;
  img.title = img.alt;
  img.dataset.number = shown.number;
  img.addEventListener('click', () => openShown(shown));
  const strip = $('history');
  strip.append(img);
  while (strip.children.length > HISTORY_LIMIT) {
    shownNumbers.delete(Number(strip.firstChild.dataset.number));
    strip.firstChild.remove();
  }
  strip.scrollLeft = strip.scrollWidth;
}

function openShown(shown) {
  const url = '/history/' + shown.number + '.png';
  $('shown-picture').src = url;
  $('shown-picture').alt = 'screen ' + shown.number;
  $('shown-picture').style.width = (state ? state.width * zoom : 640) + 'px';
  $('shown-save').href = url;
  $('shown-save').download = 'screen-' + shown.number + '.png';
  $('shown').showModal();
}
$('shown-close').addEventListener('click', () => $('shown').close());

function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

/* A command's name without the prefix its daemon column already says,
 * free to wrap after each underscore; the whole name on hover. */
function nameCell(row, name) {
  const td = cell(row, '', 'name');
  td.title = name;
  const parts = name.replace(/^(UID_CMD_TYPE_|PICCD_CMD_)/, '').split('_');
  parts.forEach((part, i) => {
    td.append(part + (i < parts.length - 1 ? '_' : ''));
    if (i < parts.length - 1) td.append(document.createElement('wbr'));
  });
}

function addLog(entry) {
  if (entry.n <= lastLog) return;
  lastLog = entry.n;
  if (entry.kind === 'beep') beep(entry);
  if (entry.kind === 'echo') {
    const echo = $('echo');
    echo.textContent += entry.detail + '\n';
    echo.scrollTop = echo.scrollHeight;
  }
  /* Newest first: what just happened is at the top, where the eye is. */
  const body = $('log').tBodies[0];
  const row = body.insertRow(0);
  row.dataset.n = entry.n;
  row.className = entry.kind + (entry.kind === 'command' && entry.code ? ' failed' : '');
  cell(row, entry.time);
  cell(row, entry.daemon);
  switch (entry.kind) {
    case 'command': nameCell(row, entry.name); cell(row, entry.status, 'status'); break;
    case 'event': nameCell(row, entry.name); cell(row, entry.detail); break;
    case 'beep': cell(row, 'beep', 'name'); cell(row, entry.duration + ' ms at ' + entry.frequency + ' Hz'); break;
    default: cell(row, 'serial echo', 'name'); cell(row, entry.detail);
  }
  while (body.rows.length > LOG_LIMIT) body.deleteRow(-1);
}

/* ---- recording a test ---------------------------------------------------------------------- */

/* The server records what the person does; the page only starts, stops
 * and hands over the test it made. */
const recorder = { downloads: [] };

function words(text) {
  return [...text.matchAll(/"([^"]*)"|'([^']*)'|(\S+)/g)].map((m) => m[1] ?? m[2] ?? m[3]);
}

function showRecording(status) {
  const on = status.recording;
  $('record-state').textContent = on ? 'recording' : 'not recording';
  $('record-state').classList.toggle('busy', on);
  $('record-start').textContent = on ? 'Record anew' : 'Record';
  $('record-stop').disabled = !on;
  $('record-program').disabled = on;
  if (status.program && (on || !$('record-program').value)) $('record-program').value = status.program.join(' ');
}

function offer(id, text, type) {
  const link = $(id);
  const url = URL.createObjectURL(new Blob([text], { type }));
  recorder.downloads.push(url);
  link.href = url;
  return link;
}

async function startRecording() {
  $('record-error').textContent = '';
  const program = words($('record-program').value);
  const exit = $('record-exit').value.trim();
  if (exit && !/^\d{1,3}$/.test(exit)) throw new Error('the exit status is a number from 0 to 255, or empty');
  const started = await act('record', { program });
  recorder.downloads.forEach((u) => URL.revokeObjectURL(u));
  recorder.downloads = [];
  $('record-result').hidden = true;
  showRecording({ recording: true, program: started.program });
}

async function stopRecording() {
  $('record-error').textContent = '';
  const exit = $('record-exit').value.trim();
  const body = exit ? { exit: Number(exit) } : {};
  const done = await act('record-stop', body);
  showRecording({ recording: false });
  offer('record-json', JSON.stringify(done.recording, null, 1) + '\n', 'application/json');
  $('record-result').hidden = false;
  if (done.test) {
    $('record-test').hidden = false;
    $('record-command').textContent = 'run it with: python3 -m pytest test_recorded_session.py';
    offer('record-test', done.test, 'text/x-python').click();
  } else {
    $('record-test').hidden = true;
    $('record-error').textContent = 'No test made: ' + done.why;
    $('record-command').textContent = 'make it from the recording with: ' + done.command;
  }
}

$('record-start').addEventListener('click', () =>
  startRecording().catch((e) => { $('record-error').textContent = e.message; }));
$('record-stop').addEventListener('click', () =>
  stopRecording().catch((e) => {
    $('record-error').textContent = e.message;
    /* Another page may have stopped it. */
    getJson('/api/record').then(showRecording).catch(report);
  }));

/* ---- the stream ------------------------------------------------------------------------------ */

function applyState(next) {
  const grown = !state || state.width !== next.width || state.height !== next.height;
  state = next;
  describeScreen();
  if (grown) chooseZoom();
  if (grown || next.screen !== screenNumber) {
    screenNumber = next.screen;
    showScreen();
  }
  placeSignPad();
  placePanPad();
  showCards();
  showOutputs();
  showEnded();
}

function forgetRun() {
  lastLog = 0;
  screenNumber = 0;
  shownNumbers.clear();
  $('history').replaceChildren();
  $('log').tBodies[0].replaceChildren();
  $('echo').textContent = '';
}

async function catchUp() {
  const [s, log, history] = await Promise.all([getJson('/api/state'), getJson('/api/log'), getJson('/api/history')]);
  await fetchCards();
  showRecording(await getJson('/api/record'));
  applyState(s);
  history.forEach(addShown);
  log.forEach(addLog);
}

function connect() {
  const events = new EventSource('/events');
  const badge = $('connection');
  /* A fresh stream, perhaps from a terminal started anew: the page
   * forgets what it showed and fetches everything. */
  events.addEventListener('hello', () => {
    badge.textContent = 'live';
    badge.classList.add('live');
    forgetRun();
    catchUp().catch(report);
  });
  events.addEventListener('reset', () => catchUp().catch(report));
  events.addEventListener('screen', (e) => addShown(JSON.parse(e.data)));
  events.addEventListener('state', (e) => applyState(JSON.parse(e.data)));
  events.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
  events.onerror = () => {
    badge.textContent = 'reconnecting…';
    badge.classList.remove('live');
  };
  events.onopen = () => {
    badge.textContent = 'live';
    badge.classList.add('live');
  };
}

function rezoom() {
  if (!chooseZoom()) return;
  showScreen();
  placeSignPad();
}

$('zoom').addEventListener('change', () => {
  zoomChoice = $('zoom').value;
  rezoom();
});
window.addEventListener('resize', () => {
  if (zoomChoice === 'fit') rezoom();
});
zoomChoice = $('zoom').value;
chooseZoom();
connect();
