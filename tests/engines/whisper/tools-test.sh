#!/bin/sh
# whisper-fixture and whisper-run together: the crafted model's sentence, token ids and raw float32 dumps.
set -eu
fixture=$1
run=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$fixture" --crafted "$dir/model"
"$fixture" --random --mels 128 --layers 1 --width 32 --heads 2 "$dir/random128"
python3 -c "
import math, struct, sys
samples = [0.1 * math.sin(2 * math.pi * 440 * i / 16000) for i in range(24000)]
open(sys.argv[1], 'wb').write(struct.pack('<%df' % len(samples), *samples))
pcm = struct.pack('<%dh' % len(samples), *[int(s * 32767) for s in samples])
header = b'RIFF' + struct.pack('<I', 36 + len(pcm)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 16000, 32000, 2, 16)
open(sys.argv[2], 'wb').write(header + b'data' + struct.pack('<I', len(pcm)) + pcm)
" "$dir/tone.f32" "$dir/tone.wav"
for audio in tone.f32 tone.wav; do
  text=$("$run" --threads 2 "$dir/model" "$dir/$audio")
  [ "$text" = "Hello from Quillmic." ] || { echo "unexpected text for $audio: $text"; exit 1; }
done
"$run" --tokens --language en --dump-mel "$dir/mel.f32" --dump-encoder "$dir/enc.f32" \
  --dump-logits "$dir/logits.f32" --logit-tokens 50258,50259,50359,50363 "$dir/model" "$dir/tone.f32" > "$dir/out.txt"
grep -q "tokens: 2425 490 2326 373 13195 13" "$dir/out.txt" || { cat "$dir/out.txt"; exit 1; }
[ "$(stat -c %s "$dir/mel.f32")" -eq $((80 * 3000 * 4)) ]
[ "$(stat -c %s "$dir/enc.f32")" -eq $((1500 * 48 * 4)) ]
[ "$(stat -c %s "$dir/logits.f32")" -eq $((4 * 51865 * 4)) ]
"$run" --language en --sample-length 4 "$dir/random128" "$dir/tone.wav" > /dev/null
if "$run" "$dir/missing" "$dir/tone.f32" 2> "$dir/err.txt"; then exit 1; fi
grep -q "model folder not found" "$dir/err.txt"
echo ok
