#!/usr/bin/env bash
# Lighthouse's mobile audit of the page (npm lighthouse, pinned below), run
# with Debian's chromium on SwiftShader (WebGL on the CPU: the GL work counts
# as the machine's own), the page served over http from localhost. Prints the
# four category scores and the timings; with --write, puts them in the
# "The page's first minute" section of docs/benchmarks.md (between its
# markers; scripts/bench.sh keeps it). A benchmark, not a test: the figures
# move with the machine's load, so nothing here passes or fails on them.
# Usage: scripts/audit-web.sh [--write] [--label=TEXT] [--runs=N] [--against=FOLDER --against-label=TEXT] [site folder, default build-web]
#   --label: the row's name in the section (default: this commit)
#   --runs: audits of each page, the median of each figure (default 3)
#   --against: a second page (another release's build-web/) audited in turn
#     with the first, run for run, so that both see the same load; its row
#     is named by --against-label
# Lighthouse is installed once into $CALDRIFT_LIGHTHOUSE_DIR (default ~/.cache/caldrift-lighthouse).
set -euo pipefail
cd "$(dirname "$0")/.."
lighthouse_version=12.2.3
write=0 label="" runs=3 site=build-web against="" against_label="the other page"
for arg in "$@"; do
  case "$arg" in
    --write) write=1 ;;
    --label=*) label=${arg#--label=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --against=*) against=${arg#--against=} ;;
    --against-label=*) against_label=${arg#--against-label=} ;;
    -*) echo "audit-web.sh: unknown option '$arg'" >&2; exit 2 ;;
    *) site=$arg ;;
  esac
done
for folder in "$site" $against; do
  [ -f "$folder/caldrift.wasm" ] || { echo "audit-web.sh: no page in $folder (bash scripts/build-web.sh)" >&2; exit 1; }
done
chromium=${CALDRIFT_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "audit-web.sh: no $chromium (bash scripts/deps.sh web)" >&2; exit 1; }
tools=${CALDRIFT_LIGHTHOUSE_DIR:-$HOME/.cache/caldrift-lighthouse}
lighthouse=$tools/node_modules/.bin/lighthouse
if [ ! -x "$lighthouse" ] || [ "$("$lighthouse" --version)" != "$lighthouse_version" ]; then
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-save --no-audit --no-fund "lighthouse@$lighthouse_version" >/dev/null
fi
[ -n "$label" ] || label="commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"

work=$(mktemp -d)
folders=("$site") labels=("$label") ports=() servers=()
[ -n "$against" ] && folders+=("$against") labels+=("$against_label")
trap 'kill "${servers[@]}" 2>/dev/null; rm -rf "$work"' EXIT
for folder in "${folders[@]}"; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$folder" >>"$work/server.log" 2>&1 &
  servers+=($!) ports+=("$port")
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/index.html" >/dev/null && break; sleep 0.2; done
done

for i in $(seq "$runs"); do for s in "${!folders[@]}"; do
  CHROME_PATH=$chromium "$lighthouse" "http://localhost:${ports[$s]}/index.html" --quiet --output=json --output-path="$work/site$s-run-$i.json" \
    --form-factor=mobile --chrome-flags="--headless=new --no-sandbox --enable-unsafe-swiftshader --use-angle=swiftshader" \
    --disable-full-page-screenshot --skip-audits=final-screenshot,screenshot-thumbnails \
    --only-categories=performance,accessibility,best-practices,seo >/dev/null 2>"$work/lighthouse-$i.log" \
    || { cat "$work/lighthouse-$i.log" >&2; exit 1; }
done; done

WORK=$work RUNS=$runs LABELS="$(printf '%s\n' "${labels[@]}")" WRITE=$write VERSION=$lighthouse_version python3 - <<'PY'
import json, os, re, statistics
work, runs = os.environ['WORK'], int(os.environ['RUNS'])
load = ' '.join(open('/proc/loadavg').read().split()[:3])
lines = []
for s, label in enumerate(os.environ['LABELS'].strip('\n').split('\n')):
    reports = [json.load(open(f"{work}/site{s}-run-{i}.json")) for i in range(1, runs + 1)]
    def median(f): return statistics.median(f(r) for r in reports)
    score = lambda name: median(lambda r: round(100 * (r['categories'][name]['score'] or 0)))
    metric = lambda name: median(lambda r: r['audits'][name].get('numericValue') or 0) / 1000
    row = {'perf': score('performance'), 'a11y': score('accessibility'), 'bp': score('best-practices'), 'seo': score('seo'),
           'fcp': metric('first-contentful-paint'), 'lcp': metric('largest-contentful-paint'), 'tbt': metric('total-blocking-time'),
           'tti': metric('interactive'), 'si': metric('speed-index')}
    tbts = ', '.join(f"{r['audits']['total-blocking-time']['numericValue'] / 1000:.1f}" for r in reports)
    lines.append((label, f"| {label} | {row['perf']:.0f} | {row['a11y']:.0f} | {row['bp']:.0f} | {row['seo']:.0f} | {row['fcp']:.1f} s | "
                 f"{row['lcp']:.1f} s | {row['tbt']:.1f} s ({tbts}) | {row['tti']:.1f} s | {row['si']:.1f} s | {load} on {os.cpu_count()} cores |"))
    failed = sorted({a for r in reports for c in ('accessibility', 'best-practices', 'seo')
                     for a in (x['id'] for x in r['categories'][c]['auditRefs']) if r['audits'][a].get('score') not in (None, 1)})
    print(f"{label}: Lighthouse {os.environ['VERSION']}, mobile, median of {runs}: performance {row['perf']:.0f}, accessibility {row['a11y']:.0f}, "
          f"best practices {row['bp']:.0f}, SEO {row['seo']:.0f}; FCP {row['fcp']:.1f} s, LCP {row['lcp']:.1f} s, "
          f"TBT {row['tbt']:.1f} s (runs: {tbts}), TTI {row['tti']:.1f} s, speed index {row['si']:.1f} s")
    if failed: print('  audits below full marks outside performance: ' + ', '.join(failed))
if os.environ['WRITE'] != '1': raise SystemExit
begin, end = '<!-- web-audit begin -->', '<!-- web-audit end -->'
path = 'docs/benchmarks.md'
text = open(path).read()
old = re.search(re.escape(begin) + '(.*?)' + re.escape(end), text, flags=re.S)
rows = [l for l in (old.group(1).splitlines() if old else []) if l.startswith('| ') and not l.startswith('| Page ')
        and not any(l.startswith(f"| {label} |") for label, _ in lines)]
section = f"""{begin}
## The page's first minute

`bash scripts/audit-web.sh --write --label=NAME`: Lighthouse {os.environ['VERSION']} (npm), its mobile audit (a 412x823 phone
at 1.75 device pixels per CSS pixel, simulated slow 4G and a four times slower CPU), with Debian's chromium on
SwiftShader (`--enable-unsafe-swiftshader --use-angle=swiftshader`): WebGL runs on the CPU, so the GL work counts as the
machine's own. The page (`build-web/`) served by `python3 -m http.server` on localhost; the median of {runs} audits a row
(TBT: each audit's in brackets). Rows compared with `--against=FOLDER` were audited in turn, run for run, under the same load.
Scores out of 100; FCP and LCP: first and largest contentful paint; TBT: total blocking time; TTI: time to interactive.
A benchmark, not a test: the timings move with the machine's load (its load average is in the row), by seconds at a
load like the one in the rows below (many engineers' builds on two cores).

| Page | Performance | Accessibility | Best practices | SEO | FCP | LCP | TBT | TTI | Speed index | Load average |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|
""" + '\n'.join(rows + [l for _, l in lines]) + f"\n{end}"
if old: text = text[:old.start()] + section + text[old.end():]
else: text = text.rstrip('\n') + '\n\n' + section + '\n'
open(path, 'w').write(text)
print('audit-web.sh: docs/benchmarks.md, section "The page\'s first minute"')
PY
