#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the
# project. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libjsoncpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  binutils
  # cpack -G DEB (scripts/ci-package.sh): file types and the libraries' package dependencies
  file dpkg-dev
  # Fuzz/: libFuzzer targets built with clang 14 and its runtime libraries;
  # scripts/ci-thread-safety.sh: clang's thread-safety analysis.
  clang-14
  libclang-rt-14-dev
  # rtsp-test-server (Tests/Support/RtspServer): GStreamer's RTSP server with
  # the test source, x264 encoder, H.264 parser, payloader and demuxers.
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  # Bench/SignalBench: Boost.Signals2 (headers only), the emission's peer.
  libboost-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
