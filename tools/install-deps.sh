#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build and the tests need.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev lld iproute2 util-linux procps
  libgtest-dev libgmock-dev libbenchmark-dev libglm-dev
  # tools/check-unity.py: the names each test file defines
  universal-ctags
  # the crash handler's stack unwinder (opened at run time)
  libunwind-dev
  # network, compression
  android-libboringssl-dev libngtcp2-dev libbrotli-dev zlib1g-dev libzstd-dev zstd gzip
  # graphics and window
  libglfw3-dev libvulkan-dev mesa-vulkan-drivers vulkan-tools vulkan-validationlayers glslang-dev glslang-tools spirv-tools
  libspirv-cross-c-shared-dev libxxhash-dev xvfb xauth xdotool xclip
  # the screen watch of the visually complete benchmark (damage events)
  libxdamage-dev
  # media, fonts, models
  libturbojpeg0-dev libspng-dev libpng-dev libgif-dev libwebp-dev libdav1d-dev libstb-dev
  # the AVIF fixture encoder and pixel reference of the AVIF decoder tests
  libavif-bin
  # the peer of the UI image benchmark (vipsthumbnail)
  libvips-tools
  # assimp-utils: "assimp info", the peer of the model loader tests
  assimp-utils
  # real models no one here wrote (FBX, OBJ, glTF and more): the import tests' test data
  assimp-testmodels
  libmeshoptimizer-dev libassimp-dev libtinygltf-dev nlohmann-json3-dev libfreetype-dev libharfbuzz-dev python3-fonttools libfontconfig-dev
  # the bidirectional algorithm; hb-shape as the shaping reference of the text layout tests
  libfribidi-dev libharfbuzz-bin
  # Devanagari and Thai faces of the shaping tests
  fonts-lohit-deva fonts-tlwg-garuda-ttf
  # the reference rasteriser of the vector tests and benchmarks, the half-float reference
  python3-cairo libcairo2-dev python3-numpy
  # the independent WOFF2 encoder and reference decoder of the font decoder tests
  woff2
  fonts-dejavu-core fonts-liberation2 fonts-symbola unicode-data publicsuffix
  # scripts the default faces lack (Hebrew, Arabic, Indic, Thai, ...) and CJK, for the fallback tests
  fonts-noto-core fonts-droid-fallback
  # a Japanese face, so fallback by the text's language picks it over Droid's Chinese forms
  fonts-vlgothic
  # real CFF faces: the charstring check's test and the source of the CFF fuzz seeds
  fonts-urw-base35
  # more real CFF faces (TeX math, icons with private-use code points) for the charstring check
  fonts-mathjax fonts-font-awesome
  # a decimal-comma locale for the number readers' locale test
  locales-all
  # the reference and benchmark peer of the registrable-domain lookup
  psl libpsl-dev
  # the validator and runtime of the generated-module tests; never used by the product
  wabt nodejs
  # test peers
  nginx-light nghttp2-server caddy unbound dnsmasq-base openssl sqlite3 libsqlite3-dev
  # brotli for the fetch engine's nginx (loaded by the tests' own configurations)
  libnginx-mod-http-brotli-filter libnginx-mod-http-brotli-static
  # the reference client of the network benchmarks
  curl
  # the delayed link of the round-trip tests (vde_switch and wirefilter between two network
  # namespaces) and ngtcp2's example HTTP/3 client gtlsclient, the QUIC peer timed over it
  vde2 ngtcp2-client
  # the rendering reference of the layout comparisons (run headless on local pages only)
  chromium
  # the visually-complete benchmark's peer browsers (bench only, run in a window on loopback pages)
  netsurf-gtk dillo
  # audio: the Vorbis, FLAC and MP3 decoders; sox, oggdec and soxi make and check the audio fixtures,
  # libsox is the peer of the decoding benchmark
  libvorbis-dev libflac-dev libmpg123-dev sox libsox-fmt-base libsox-fmt-mp3 vorbis-tools libsox-dev
  # the output devices: the sound server's client library (PulseAudio, which PipeWire desktops serve too) and ALSA
  libpulse-dev libasound2-dev
  # the output-device tests' private sound server (a null sink) and parec, which records its monitor
  pulseaudio pulseaudio-utils
  # the measured head-related responses the HRTF image is baked from (MIT KEMAR, default.sofa) and their reader
  libmysofa-dev libmysofa1 libmysofa-utils
  # the reference tree builder of the HTML parser's comparison (a test peer, never linked)
  python3-html5lib
  # real documentation pages: test data of the real-page runs and the tree and page fidelity comparisons
  postgresql-doc-15 nodejs-doc git-doc
  # more real pages, chosen for their encodings, scripts, doctypes and generators: DocBook in
  # many languages, ISO-8859-1 and windows-1252 pages, HTML 4.0 Transitional Doxygen, texinfo
  # with refresh stubs, mdBook and rustdoc, RDoc and Sphinx
  debian-handbook debian-reference-ja docbook-xsl-doc-html db5.3-doc libstdc++-12-doc diffutils-doc
  gnu-standards rust-doc ruby3.1-doc python-django-doc sphinx-doc
  # legacy encodings and line breaking (converters and break iterators)
  libicu-dev
  # a Hangul face, so the fallback chain covers Korean as it covers Chinese and Japanese
  fonts-nanum
  # the peers of the 2D physics and CSG tests and benchmarks (Box2D, CGAL's mesh booleans); never linked into the product
  libbox2d-dev libcgal-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Test peers must never run as system services on the build machine; the tests start their own.
for svc in nginx unbound caddy; do
  if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
done
