#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests use.
# Idempotent and non-interactive: does nothing when all packages are present.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang with libFuzzer, and the symbolizer for their reports
  clang libclang-rt-14-dev llvm
  # `make test` checks the product sources' formatting
  clang-format
  # the threads of a program that a test finds hung, in its report
  gdb
  # the linker of every tree (cmake/VekLinker.cmake)
  lld
  # core libraries
  zlib1g-dev libjansson-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libswresample-dev libavdevice-dev ffmpeg
  # MPEG-TS streaming: SRT (the GnuTLS build libavformat already uses; never
  # mix it with the OpenSSL one) and RIST, and their tools as test peers
  libsrt-gnutls-dev librist-dev srt-tools rist-tools
  # the x264 encoder module links Debian's libx264 (build 164)
  libx264-dev
  # NVIDIA encoder interface headers (the runtime itself comes with the driver)
  libffmpeg-nvenc-dev
  # Quick Sync: the SDK's 1.x headers (the dispatcher itself, libmfx1, comes
  # with libavcodec)
  libmfx-dev
  # its sessions on Linux take a VA display of a DRM render node
  libva-dev
  libdbus-1-dev
  # audio monitoring over PulseAudio; the tests run their own daemon with
  # null sinks and record them with parec
  libpulse-dev pulseaudio pulseaudio-utils
  # graphics (EGL on Mesa, X11) and the run-time parts of Mesa
  libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libglx-mesa0 libgl1-mesa-dri
  # the Direct3D 11 layer: its shader compiler (glslang's HLSL front end, linked
  # statically) and the X screen's monitors
  glslang-dev spirv-tools libxrandr-dev
  # its shaders become GLSL through SPIRV-Cross
  libspirv-cross-c-shared-dev
  # its desktop duplication: changes of the root window
  libxdamage-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxtst-dev libxext-dev
  xvfb xauth x11-utils
  # the tools module's switcher tests: a window manager that keeps the
  # active window, and windows titled and raised from outside
  openbox xdotool
  # the tools module's speech captions: pocketsphinx with its US English
  # model, its command-line recogniser (the benchmark's peer) and espeak-ng,
  # which speaks the tests' words
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx espeak-ng
  # images
  libgif-dev libjxr-dev libjxr-tools
  # the virtual camera module decodes its placeholder picture
  libpng-dev
  # the virtual camera's PipeWire node; its tests run their own daemon and
  # read the node with GStreamer's pipewiresrc
  libpipewire-0.3-dev pipewire pipewire-bin gstreamer1.0-pipewire gstreamer1.0-tools
  gstreamer1.0-plugins-base
  # the rich text source: Pango layouts drawn by Cairo, fonts through
  # fontconfig, and the DejaVu fonts its tests lay out with
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # the FreeType text source: fonts found through fontconfig; its tests use
  # DejaVu copies and name them anew with fontTools
  libfreetype-dev libfontconfig-dev fontconfig python3-fonttools
  # the VLC playlist source loads libvlc at run time (headers to build, the
  # decoders of vlc-plugin-base to play)
  libvlc-dev vlc-plugin-base
  # RTMPS client (no pkg-config file) and the system CA bundle
  libmbedtls-dev ca-certificates
  # noise suppression in the filters module
  libspeexdsp-dev
  # BLAKE2b of the what's-new cache
  libb2-dev
  # real RTMP peers of the tests: nginx with its RTMP module, a TLS front
  nginx libnginx-mod-rtmp stunnel4 openssl
  # the program: Qt 6 (offscreen and xcb platforms), HTTP, its fonts
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqt6opengl6-dev libcurl4-openssl-dev libssl-dev
  fonts-open-sans
  # WebRTC outputs: the WebRTC library (static, with its bundled libyuv), the
  # signalling client's websocket stack, and the tests' Python answerer
  libtgowt-dev libwebsocketpp-dev libasio-dev nlohmann-json3-dev
  python3-aiortc python3-websockets python3-av python3-numpy iproute2
  # the scripting host: LuaJIT, and SWIG to generate the script bindings
  libluajit-5.1-dev swig python3-dev
  # test helpers
  python3 procps dbus-daemon
  # the Python scripting tests make a virtual environment
  python3-venv
  # source data of the non-UTF-8 locale the text tests build
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
