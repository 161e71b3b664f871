#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  zlib1g-dev libmp3lame-dev libmpg123-dev libasound2-dev qt6-base-dev libxcb1-dev
  # Qt's own texts in the windows (the explorer pane's columns) in the chosen language
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # independent readers and writers the tests check against
  xorriso genisoimage 7zip udftools hfsutils hfsplus sleuthkit strace
  dosfstools mtools fdisk gdisk bchunk iat libcdio-utils vcdimager dmg2img sox
  ccd2iso mdf2iso nrg2iso lsdvd dvdauthor ffmpeg openssl pigz hyperfine lame mpg123
  # the peak memory of a program the tests start (GNU time)
  time
  # the boot loaders of the installer and rescue images the tests lay out,
  # and the UEFI firmware they are booted with
  isolinux syslinux-common grub-common grub-pc-bin grub-efi-amd64-bin ovmf
  # assembler of the boot programs and the floppy boot code
  nasm
  # the graphical program's tests on a virtual display
  xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-wqy-microhei desktop-file-utils
  # watching the virtual display for a drag's begin (Xlib and its XFIXES extension)
  libx11-dev libxfixes-dev
  # reading the real program's windows through AT-SPI on its own buses
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0 python3-pyatspi
  # the emulated optical drive used by the drive-layer tests
  qemu-system-x86 linux-image-amd64 busybox-static
  # another program's locks on an image (qemu-img) and file watchers' events
  qemu-utils inotify-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
