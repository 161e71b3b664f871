#!/usr/bin/env bash
# Writes the seed corpus of the audio_sources fuzz target: a CD-audio WAV and
# two short MP3s (one at the CD rate, one mono at 48 kHz that the decoder
# resamples).  Run from the repository's top folder.
set -euo pipefail
out=fuzz/corpus/audio_sources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
sox -n -r 44100 -c 2 -b 16 "$out/cd-audio.wav" synth 0.02 sine 440
sox -n -r 44100 -c 2 -b 16 "$work/s.wav" synth 0.02 sine 440
lame --quiet -b 192 "$work/s.wav" "$out/cd-rate.mp3"
sox -n -r 48000 -c 1 -b 16 "$work/m.wav" synth 0.05 sine 440
lame --quiet -b 64 "$work/m.wav" "$out/mono-48k.mp3"
