#!/usr/bin/env bash
# Where the whole recording job's CPU time goes: records one kxharness job
# with perf (call stacks by DWARF), pinned to one core, and sorts every sample
# by the innermost frame that names a part of the job.
#
#   bench/job_shares.sh KIND SOURCE.yuv SOUND.raw [SECONDS] [CORE]
#
# KIND is dvd, svcd or vcd; SOURCE is raw I420 720x576 at 25 fps, SOUND raw
# s16le stereo at 48 kHz (kx_job_bench --keep --work DIR leaves both in DIR).
# Needs perf (Debian: linux-perf) and kernel.perf_event_paranoid <= 2.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?kind}
src=${2:?source}
snd=${3:?sound}
seconds=${4:-20}
core=${5:-0}
harness=${KX_HARNESS:-$here/build/bin/tools/kxharness}
work=$(mktemp -d /tmp/kx_job_shares.XXXXXX)
trap 'rm -rf "$work"' EXIT

taskset -c "$core" perf record -q -F 999 --call-graph dwarf,16384 -o "$work/perf.data" \
    "$harness" encode --kind "$kind" --out "$work/out" --in "$src" --size 720x576 --fps 25 \
    --audio "$snd" --audio-rate 48000 --seconds "$seconds" >"$work/run.json" 2>"$work/run.err"
cat "$work/run.json"

perf script -i "$work/perf.data" -F ip,sym,dso 2>/dev/null | awk '
function part(line) {
    if (line ~ /CProgramStreamMuxer|CAudioRing|PackBuilder|CNavIndex|WritePack/) return "multiplexer";
    if (line ~ /CFormatConverter|RepackYv12|ConvertYuy2|ConvertRgb|Soften|Bilinear|Sinc|TurnUpsideDown|BlackOutsideCrop|AudioConverter|PcmResampler/) return "conversion (picture, sound)";
    if (line ~ /AudioCodecContext|CAc3Encoder|CMp2Encoder|libavcodec|libavutil/) return "sound coder (AC-3, MP2)";
    if (line ~ /MpegVideoEncoder|VideoMotionSearch/) return "video encoder";
    if (line ~ /CMpegOutputJob|CEncodePipeline/) return "job and pipeline";
    if (line ~ /PictureSource|ToSourceFormat|FeedSound|fread/) return "harness reading and feeding";
    if (line ~ /_dl_|dl_main|ld-linux/) return "loading libraries";
    return "";
}
/^$/ { if (n) { count[found == "" ? "other (start, end, kernel)" : found]++; total++ } n = 0; found = ""; next }
{ n++; if (found == "") found = part($0) }
END {
    if (n) { count[found == "" ? "other (start, end, kernel)" : found]++; total++ }
    for (k in count) printf "%6.1f %%  %s\n", 100 * count[k] / total, k
}' | sort -rn
