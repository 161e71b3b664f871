#!/usr/bin/env bash
# The save seed of an image whose Apple partition map of 2048-byte blocks
# lies beside a protective MBR and a GPT that repeats the HFS+ volume and
# its gaps, as rescue images for BIOS and UEFI are laid out, kept small: a
# 64 KiB EFI image and no padding.
set -euo pipefail
out=${1:-$(dirname "$0")/corpus/iso_open/xorriso_hfsplus_apm_gpt.iso}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/boot"
echo hello >"$tree/hello.txt"
mkfs.fat -C "$tree/boot/efi.img" 64 >/dev/null
rm -f "$out"
SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -R -hfsplus -apm-block-size 2048 --protective-msdos-label -no-pad \
    -e boot/efi.img -no-emul-boot -efi-boot-part --efi-boot-image -o "$out" "$tree" 2>/dev/null
