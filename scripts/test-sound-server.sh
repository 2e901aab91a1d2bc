# Sourced by the test-session wrappers: starts a private PulseAudio in $runtime (null sink "spk"; pipe sources
# "mic", 48 kHz stereo, and "mic2", 16 kHz mono, fed through the fifos QUILLMIC_TEST_MIC_FIFO and
# QUILLMIC_TEST_MIC2_FIFO) and makes it the default for what runs next. The wrapper stops it through
# $runtime/pulse/pid.
export QUILLMIC_TEST_MIC_FIFO="$runtime/mic.fifo"
export QUILLMIC_TEST_MIC2_FIFO="$runtime/mic2.fifo"
export PULSE_SERVER="unix:$runtime/pulse/native"
# Off the session bus: a PulseAudio on the bus makes a test's own second sound server refuse to start.
env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk" \
  --load="module-pipe-source source_name=mic file=$QUILLMIC_TEST_MIC_FIFO format=s16le rate=48000 channels=2" \
  --load="module-pipe-source source_name=mic2 file=$QUILLMIC_TEST_MIC2_FIFO format=s16le rate=16000 channels=1" \
  >"$runtime/pulse.log" 2>&1 || echo "$(basename "$0"): the sound server did not start" >&2
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-source mic >/dev/null 2>&1 || true
pactl set-default-sink spk >/dev/null 2>&1 || true
