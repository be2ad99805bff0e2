// The style sheet and the script of the timeline page, inlined into every page so that it
// opens from disk with nothing else (the colours are timeline_colours.h's). The script lays
// out every time-placed element from its data-t0/data-t1 (simulated ns) for the visible
// window, widens request bars to their minimum (keeping them inside the picture) and labels each with its label or, where that
// does not fit, its id; draws the time axis with every label inside the picture; zooms with
// the wheel, drag and buttons; opens on the window of the requests (the start of the run
// folded behind a button), or on "#view=FROM,TO" of the address (simulated ns), or on the
// whole run with "#view=all"; and shows a request's details on click. It marks the body
// data-ready="1" once it has run.
#pragma once

namespace voksim {

// Holds the page's CSS and JavaScript as raw strings that go into its style and script elements
// unchanged. Both depend on the class names, ids and data attributes of the markup, so a rename
// there has to be made here too. The script's central state is view, the pair of simulated times
// at the picture's left and right edges. Wheel, drag and buttons each set view and call layout(),
// which works out positions afresh from the data attributes, so repeated zooming adds up no
// rounding in the elements.
inline constexpr const char* kTimelineStyle = R"CSS(
body { font: 13px sans-serif; margin: 16px; color: #222; }
h1 { font-size: 18px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 20px 0 6px; }
.summary { color: #555; margin-bottom: 8px; }
.verdict { display: inline-block; padding: 2px 8px; margin: 2px 0 6px; font-weight: bold; border-radius: 3px; }
.verdict.clean { background: #e8f5e9; color: #1b5e20; }
.verdict.failed { background: #ffebee; color: #b71c1c; }
.description { margin: 0 0 6px; max-width: 1340px; color: #333; }
.no-requests { font-size: 12px; fill: #555; font-style: italic; }
.bar-label { font-size: 10px; fill: #fff; pointer-events: none; }
.toolbar button { margin-right: 4px; }
.toolbar span { margin-left: 10px; color: #555; }
svg { border: 1px solid #ccc; background: #fff; user-select: none; }
.lane-label { font-size: 11px; fill: #333; }
.lane-band { fill: #f6f6f6; }
.axis text { font-size: 10px; fill: #555; }
.axis line { stroke: #ddd; }
.request .queued { opacity: 0.25; }
.request > rect.on-bus { fill: #000; opacity: 0.35; }
.request { cursor: pointer; }
.request.selected rect { stroke: #000; stroke-width: 1.5; }
.mark { stroke-width: 2; }
.mark.c-interrupt { stroke-width: 1; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ddd; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
pre { background: #f6f6f6; padding: 6px; white-space: pre-wrap; }
#details { min-height: 2em; }
.legend { margin-bottom: 2px; }
.legend span { display: inline-block; margin-right: 10px; }
.legend .legend-group { font-weight: bold; margin-right: 4px; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 3px; }
)CSS";

// Has to stand after the toolbar and picture, which it looks up as it runs. layout() sizes the
// bars before label() measures them. zoom() keeps the time under the pointer in place: from [0,
// 1000], factor 0.5 at 250 gives [125, 625], still a quarter in. drawAxis() takes a power of ten
// and coarsens it: a span of 1000000 starts at 100000, and ten steps exceed 8, so it becomes
// 200000. requestsView() solves for the right margin whose share of the window equals the minimum
// bar's share of the width. At the end, later assignments to view win over earlier ones.
inline constexpr const char* kTimelineScript = R"JS(
(function () {
  const svg = document.getElementById('timeline');
  const left = +svg.dataset.left, width = +svg.dataset.width, end = +svg.dataset.end;
  const minimum = +svg.dataset.requestMinimum;
  let view = [0, end];
  function x(t) { return left + (t - view[0]) * width / (view[1] - view[0]); }
  function layout() {
    for (const el of svg.querySelectorAll('[data-t0]')) {
      const x0 = x(+el.dataset.t0);
      if (el.tagName === 'line') {
        el.setAttribute('x1', x0); el.setAttribute('x2', x0);
      } else if (el.tagName === 'rect') {
        const x1 = x(+(el.dataset.t1 ?? el.dataset.t0)), w = Math.max(x1 - x0, el.classList.contains('active') ? minimum : 1.5);
        // A bar widened past the right edge, whose real end is in view, ends at the edge instead.
        const right = left + width, shifted = el.classList.contains('active') && x0 + w > right && x1 <= right;
        el.setAttribute('x', shifted ? right - w : x0); el.setAttribute('width', w);
      }
    }
    for (const request of svg.querySelectorAll('.request')) label(request);
    drawAxis();
    document.getElementById('window').textContent = time(view[0]) + ' to ' + time(view[1]);
    const unfold = document.getElementById('unfold');
    if (unfold) unfold.style.display = view[0] > 0 ? '' : 'none';
  }
  // The label where it fits in the visible part of the bar, else the id, else nothing.
  function label(request) {
    const bar = request.querySelector('rect.active'), text = request.querySelector('.bar-label');
    const x0 = Math.max(+bar.getAttribute('x'), left), x1 = Math.min(+bar.getAttribute('x') + +bar.getAttribute('width'), left + width);
    text.setAttribute('x', x0 + 3);
    for (const candidate of [text.dataset.label, '#' + text.dataset.id, '']) {
      if (candidate === undefined || (candidate === '' && text.dataset.label === '')) continue;
      text.textContent = candidate;
      if (candidate === '' || text.getComputedTextLength() <= x1 - x0 - 6) break;
    }
    text.dataset.shown = text.textContent === '' ? 'none' : text.textContent === text.dataset.label ? 'label' : 'id';
  }
  function time(ns) {
    const units = [[1e9, 's'], [1e6, 'ms'], [1e3, 'µs'], [1, 'ns']];
    const a = Math.abs(ns);
    for (const [scale, unit] of units) if (a >= scale || scale === 1) return +(ns / scale).toPrecision(6) + ' ' + unit;
  }
  function drawAxis() {
    const axis = document.getElementById('axis');
    axis.replaceChildren();
    const span = view[1] - view[0];
    let step = Math.pow(10, Math.floor(Math.log10(span / 8)));
    if (span / step > 16) step *= 5; else if (span / step > 8) step *= 2;
    const height = +svg.getAttribute('height');
    for (let t = Math.ceil(view[0] / step) * step; t <= view[1]; t += step) {
      const line = document.createElementNS(svg.namespaceURI, 'line');
      line.setAttribute('x1', x(t)); line.setAttribute('x2', x(t));
      line.setAttribute('y1', 18); line.setAttribute('y2', height);
      const label = document.createElementNS(svg.namespaceURI, 'text');
      label.setAttribute('x', x(t) + 2); label.setAttribute('y', 12);
      label.textContent = time(t);
      axis.append(line, label);
      // A label that would run off the right edge stands to the left of its tick.
      if (x(t) + 2 + label.getComputedTextLength() > left + width - 2) {
        label.setAttribute('x', x(t) - 2); label.setAttribute('text-anchor', 'end');
      }
    }
  }
  function zoom(factor, at) {
    const span = Math.min(end, Math.max((view[1] - view[0]) * factor, 100));
    let start = at - (at - view[0]) * span / (view[1] - view[0]);
    start = Math.max(0, Math.min(start, end - span));
    view = [start, start + span];
    layout();
  }
  function timeAt(clientX) {
    const box = svg.getBoundingClientRect();
    return view[0] + (clientX - box.left - left) * (view[1] - view[0]) / width;
  }
  svg.addEventListener('wheel', e => { e.preventDefault(); zoom(e.deltaY < 0 ? 0.7 : 1 / 0.7, timeAt(e.clientX)); });
  let drag = null;
  svg.addEventListener('mousedown', e => { drag = { x: e.clientX, view: view.slice() }; });
  window.addEventListener('mouseup', () => { drag = null; });
  window.addEventListener('mousemove', e => {
    if (!drag) return;
    const shift = (drag.x - e.clientX) * (drag.view[1] - drag.view[0]) / width;
    const span = drag.view[1] - drag.view[0];
    const start = Math.max(0, Math.min(drag.view[0] + shift, end - span));
    view = [start, start + span];
    layout();
  });
  document.getElementById('zoom-in').onclick = () => zoom(0.5, (view[0] + view[1]) / 2);
  document.getElementById('zoom-out').onclick = () => zoom(2, (view[0] + view[1]) / 2);
  document.getElementById('zoom-all').onclick = () => { view = [0, end]; layout(); };
  function requestsView() {
    // Room on the right for a bar of the minimum width that starts at the last completion.
    const from = +svg.dataset.requestsFrom, to = +svg.dataset.requestsTo, margin = (to - from) * +svg.dataset.margin + 100;
    const share = (minimum + 6) / width, right = (to - from + margin) * share / (1 - share);
    view = [Math.max(0, from - margin), Math.min(end, to + Math.max(margin, right))];
  }
  const hasRequests = +svg.dataset.requestsTo > +svg.dataset.requestsFrom;
  document.getElementById('zoom-requests').onclick = () => { if (hasRequests) requestsView(); layout(); };
  const unfold = document.getElementById('unfold');
  if (unfold) unfold.onclick = () => { view = [0, end]; layout(); };
  for (const request of svg.querySelectorAll('.request')) {
    request.addEventListener('click', () => {
      for (const other of svg.querySelectorAll('.request.selected')) other.classList.remove('selected');
      request.classList.add('selected');
      document.getElementById('details').textContent = request.dataset.details;
    });
  }
  // The requests' window, unless the address asks for "#view=FROM,TO" (simulated ns) or "#view=all".
  if (hasRequests) requestsView();
  const asked = /view=(\d+),(\d+)/.exec(location.hash);
  if (asked && +asked[2] > +asked[1]) view = [Math.max(0, +asked[1]), Math.min(end, +asked[2])];
  if (location.hash === '#view=all') view = [0, end];
  layout();
  document.body.dataset.ready = '1';
})();
)JS";

}  // namespace voksim
