# Shared by the scripts: where the tree is, how to build it, and a private
# X display with a window manager.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir="$root/build"

# QtWebEngine's browser process refuses to start as root with its sandbox on.
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

# configure_and_build [BUILD_TYPE [TARGET...]]: configures build/ and builds
# the targets named, or everything when none is.
configure_and_build() {
  local build_type="${1:-RelWithDebInfo}"
  shift || true
  local targets=()
  if [[ $# -gt 0 ]]; then
    targets=(--target "$@")
  fi
  # A compiler cache, where one is installed, lets several work trees share
  # what was compiled already; nothing depends on it.
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
}

desktop_pids=()
desktop_dirs=()

stop_private_display() {
  local pid dir
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  desktop_pids=()
  for dir in "${desktop_dirs[@]}"; do
    rm -rf "$dir"
  done
  desktop_dirs=()
}

# Starts a headless sway for the Wayland tests and exports
# STASHWELL_TEST_WAYLAND_DISPLAY, the absolute path of its socket (WAYLAND_DISPLAY
# itself stays unset, so that the X11 tests' programs stay on X11). sway refuses
# to run as root: as root it runs as nobody, in a runtime folder of its own,
# and root's clients reach it through the socket's path. Says why and returns 1
# when sway cannot start; the Wayland tests then skip.
start_private_sway() {
  local dir config log pid socket run=()
  command -v sway >/dev/null || { echo "sway is not installed: the Wayland tests skip" >&2; return 1; }
  dir=$(mktemp -d /tmp/stashwell-sway.XXXXXX)
  desktop_dirs+=("$dir")
  config="$dir/config"
  log="$dir/sway.log"
  printf 'xwayland disable\noutput HEADLESS-1 resolution 1600x1000\n' >"$config"
  chmod 755 "$dir"
  mkdir -m 700 "$dir/run"
  if [[ $(id -u) -eq 0 ]]; then
    chown 65534:65534 "$dir/run"
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  "${run[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/run" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$config" >"$log" 2>&1 &
  pid=$!
  desktop_pids+=("$pid")
  for _ in $(seq 1 400); do
    for socket in "$dir"/run/wayland-[0-9]; do
      if [[ -S "$socket" ]]; then
        export STASHWELL_TEST_WAYLAND_DISPLAY="$socket"
        return 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "sway did not start: the Wayland tests skip; sway said:" >&2
  tail -n 20 "$log" >&2
  return 1
}

# Starts Xvfb on a free display and openbox on it; exports DISPLAY. Either can
# fail to come up on a loaded machine (openbox did once on a fresh CI machine),
# so the pair gets three tries, and the logs of a failed try are shown.
start_private_display() {
  local attempt
  for attempt in 1 2 3; do
    try_private_display && return 0
    echo "private display: try $attempt failed" >&2
    stop_private_display
  done
  return 1
}

try_private_display() {
  local display_file x_log wm_log x_pid wm_pid
  display_file=$(mktemp)
  x_log=$(mktemp)
  wm_log=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" 2>"$x_log" &
  x_pid=$!
  desktop_pids+=("$x_pid")
  for _ in $(seq 1 200); do
    [[ -s "$display_file" ]] && break
    kill -0 "$x_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ ! -s "$display_file" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$x_log" >&2
    rm -f "$display_file" "$x_log" "$wm_log"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  openbox --sm-disable >"$wm_log" 2>&1 &
  wm_pid=$!
  desktop_pids+=("$wm_pid")
  # openbox is ready when it has claimed the window-manager selection. Its
  # first start on a fresh machine can take seconds (font caches are built).
  for _ in $(seq 1 1200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      rm -f "$x_log" "$wm_log"
      return 0
    fi
    kill -0 "$wm_pid" 2>/dev/null || break
    kill -0 "$x_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "openbox did not start on $DISPLAY; openbox said:" >&2
  cat "$wm_log" >&2
  echo "Xvfb said:" >&2
  cat "$x_log" >&2
  rm -f "$x_log" "$wm_log"
  return 1
}
