#!/usr/bin/env bash
# The companion's PDF writing for a one-page 300 dpi colour A4 scan beside
# img2pdf (Debian's) converting the same pixels (a PPM, raw as a scanner
# delivers them), in alternating rounds, on a tmpfs.
#   bench/companion_pdf_compare.sh BUILD_DIR [ROUNDS]
# Prints per round: ours (median of companion_pdf_bench's WriteA4/Pdf, ms) and
# img2pdf's wall time (ms, its Python start-up included, shown apart).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
bench="$build/bench/companion_pdf_bench"
work=$(mktemp -d /dev/shm/companion-pdf.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$bench" --ppm "$work/a4.ppm" 2>/dev/null
ms() { python3 -c 'import sys,time; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000, 1))' "$@"; }
now() { date +%s.%N; }
printf 'round\tours_pdf_ms\timg2pdf_ms\timg2pdf_startup_ms\n'
for round in $(seq "$rounds"); do
    ours=$("$bench" --folder "$work" --benchmark_filter='WriteA4/Pdf' --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median/ {print $3}')
    start=$(now); img2pdf "$work/a4.ppm" -o "$work/yardstick.pdf"; end=$(now)
    s0=$(now); img2pdf --version >/dev/null; s1=$(now)
    printf '%s\t%s\t%s\t%s\n' "$round" "$ours" "$(ms "$start" "$end")" "$(ms "$s0" "$s1")"
done
