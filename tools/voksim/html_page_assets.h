// The style sheet and the script of the timeline page, inlined into every page so that it
// opens from disk with nothing else. The script lays out every time-placed element from
// its data-t0/data-t1 (simulated ns) for the visible window, draws the time axis, zooms with
// the wheel, drag and buttons (or opens on the window "#view=FROM,TO" of the address, in
// simulated ns; "#view=requests": the window of the requests), and shows a request's details on
// click; it marks the body data-ready="1" once it has run.
#pragma once

namespace voksim {

// The class names here are shared with the markup, so a renamed outcome, phase or mark needs the
// same change on both sides. The outcome rules colour a rect inside the classed element, which
// lets one rule serve the request bars and the swatches of the legend. The order matters where
// selectors weigh the same: .phase and .mark give the fallback grey and the thin line, and the
// more specific names have to follow them to win. Text selection is off in the svg so that
// dragging the view does not select its labels.
inline constexpr const char* kTimelineStyle = R"CSS(
body { font: 13px sans-serif; margin: 16px; color: #222; }
h1 { font-size: 18px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 20px 0 6px; }
.summary { color: #555; margin-bottom: 8px; }
.toolbar button { margin-right: 4px; }
.toolbar span { margin-left: 10px; color: #555; }
svg { border: 1px solid #ccc; background: #fff; user-select: none; }
.lane-label { font-size: 11px; fill: #333; }
.lane-band { fill: #f6f6f6; }
.axis text { font-size: 10px; fill: #555; }
.axis line { stroke: #ddd; }
.request .queued { opacity: 0.25; }
.request .on-bus { fill: #000; opacity: 0.35; }
.request { cursor: pointer; }
.request.selected rect { stroke: #000; stroke-width: 1.5; }
.outcome-success rect { fill: #2e7d32; }
.outcome-error rect { fill: #c62828; }
.outcome-selection-timeout rect { fill: #6a1b9a; }
.outcome-aborted rect { fill: #ef6c00; }
.outcome-bus-reset rect { fill: #1565c0; }
.outcome-timeout rect, .outcome-command-timeout rect { fill: #ad1457; }
.outcome-data-overrun rect { fill: #9e9d24; }
.outcome-never-completed rect { fill: #000; }
.outcome-other rect { fill: #757575; }
.phase { fill: #90a4ae; }
.phase-selection, .phase-reselection, .phase-arbitration { fill: #ffb74d; }
.phase-command, .phase-message-out { fill: #4fc3f7; }
.phase-data-in, .phase-data-out { fill: #81c784; }
.phase-status, .phase-message-in { fill: #ba68c8; }
.phase-reset { fill: #e53935; }
.mark { stroke-width: 1; }
.mark-interrupt { stroke: #f9a825; }
.mark-reset { stroke: #e53935; stroke-width: 2; }
.mark-error-log { stroke: #c62828; stroke-width: 2; }
.mark-violation { stroke: #000; stroke-width: 2; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ddd; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
pre { background: #f6f6f6; padding: 6px; white-space: pre-wrap; }
#details { min-height: 2em; }
.legend span { display: inline-block; margin-right: 10px; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 3px; }
)CSS";

// All controls change view, the visible [from, to] in ns, and then call layout(), which places
// everything anew. zoom() keeps the time under the pointer where it was: with view 0 to 1000,
// factor 0.5 at 600 gives span 500 and start 300, so 600 still lies at 60 percent. The span stays
// between 100 ns and the whole run. A drag starts from the view saved at mousedown, so rounding
// does not add up over moves. For the axis, a span of 1000 gives step 100, ten steps, which is
// over 8 and so becomes 200.
inline constexpr const char* kTimelineScript = R"JS(
(function () {
  const svg = document.getElementById('timeline');
  const left = +svg.dataset.left, width = +svg.dataset.width, end = +svg.dataset.end;
  let view = [0, end];
  function x(t) { return left + (t - view[0]) * width / (view[1] - view[0]); }
  function layout() {
    for (const el of svg.querySelectorAll('[data-t0]')) {
      const x0 = x(+el.dataset.t0);
      if (el.tagName === 'line') {
        el.setAttribute('x1', x0); el.setAttribute('x2', x0);
      } else {
        const x1 = x(+(el.dataset.t1 ?? el.dataset.t0));
        el.setAttribute('x', x0); el.setAttribute('width', Math.max(x1 - x0, 1.5));
      }
    }
    drawAxis();
    document.getElementById('window').textContent = time(view[0]) + ' to ' + time(view[1]);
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
    const from = +svg.dataset.requestsFrom, to = +svg.dataset.requestsTo, margin = (to - from) * 0.02 + 100;
    view = [Math.max(0, from - margin), Math.min(end, to + margin)];
  }
  document.getElementById('zoom-requests').onclick = () => { requestsView(); layout(); };
  for (const request of svg.querySelectorAll('.request')) {
    request.addEventListener('click', () => {
      for (const other of svg.querySelectorAll('.request.selected')) other.classList.remove('selected');
      request.classList.add('selected');
      document.getElementById('details').textContent = request.dataset.details;
    });
  }
  // "#view=FROM,TO" (simulated ns) opens the page on that window, "#requests" on the requests.
  const asked = /view=(\d+),(\d+)/.exec(location.hash);
  if (asked && +asked[2] > +asked[1]) view = [Math.max(0, +asked[1]), Math.min(end, +asked[2])];
  if (location.hash === '#view=requests') requestsView();
  layout();
  document.body.dataset.ready = '1';
})();
)JS";

}  // namespace voksim
