#!/usr/bin/env bash
# Hand run of two clients on the local stand-in, one of them behind path_proxy.py.
#   handrun.sh service            start the stand-in (port $SVC_PORT) and the proxy ($PROXY_PORT)
#   handrun.sh client NAME direct|proxy   start (or restart) client NAME on its own Xvfb display
#   handrun.sh kill NAME          kill -9 client NAME
#   handrun.sh shot NAME FILE     screenshot of NAME's display
#   handrun.sh click NAME X Y     a left click on NAME's display
#   handrun.sh say NAME TEXT      types TEXT into the open chat's input and presses Enter
#   handrun.sh type NAME TEXT     types TEXT where the focus is; key NAME KEYS presses keys (xdotool names)
#   handrun.sh size NAME W H      resizes NAME's window (there is no window manager)
#   handrun.sh path run|freeze|cut
#   handrun.sh stop               stop everything this script started
# Each client keeps its data, session bus and unlocked keyring across restarts.
# OFFER_UPDATE=1 makes the stand-in offer its demo update; HANDRUN_DISPLAY=N puts the clients on
# displays N, N+1, N+2 (default 71), so that two hand runs on one machine keep apart.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZV_BUILD_DIR:-$here/build}
run=${HANDRUN_DIR:-$build/handrun}
SVC_PORT=${SVC_PORT:-18443}
PROXY_PORT=${PROXY_PORT:-18444}
mkdir -p "$run"
base=${HANDRUN_DISPLAY:-71}
display_of() { case "$1" in alice) echo "$base" ;; bob) echo $((base + 1)) ;; *) echo $((base + 2)) ;; esac; }
window_of() { DISPLAY=":$(display_of "$1")" xdotool search --onlyvisible --name '^Zanthorvale$' | head -1; }

case "$1" in
service)
  mkdir -p "$run/svc"
  offer=()
  [ "${OFFER_UPDATE:-0}" = 1 ] && offer=(--offer-update --publisher-dir "$run/svc/publisher")
  "$build/tools/devservice/zanthorvale-devservice" --seed-demo --port "$SVC_PORT" --data-dir "$run/svc" \
    "${offer[@]}" >"$run/service.log" 2>&1 &
  echo $! >"$run/service.pid"
  for _ in $(seq 1 100); do grep -q "listening on" "$run/service.log" && break; sleep 0.1; done
  echo run >"$run/path.ctl"
  python3 "$here/tools/pathproxy/path_proxy.py" --listen "127.0.0.1:$PROXY_PORT" \
    --target "127.0.0.1:$SVC_PORT" --control "$run/path.ctl" >"$run/proxy.log" 2>&1 &
  echo $! >"$run/proxy.pid"
  grep -e "demo account" -e "offering update" "$run/service.log" || true
  ;;
client)
  name=$2; via=$3; d=$(display_of "$name"); home="$run/$name"
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run" "$home/downloads" "$home/documents"
  chmod 700 "$home/run"
  if [ ! -e "/tmp/.X11-unix/X$d" ]; then
    Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
    echo $! >"$home/xvfb.pid"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
  fi
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
         XDG_RUNTIME_DIR="$home/run" XDG_DOWNLOAD_DIR="$home/downloads" XDG_DOCUMENTS_DIR="$home/documents"
  if [ ! -s "$home/bus.env" ]; then
    dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$home/bus.out"
    echo "export DBUS_SESSION_BUS_ADDRESS='$(sed -n 1p "$home/bus.out")'" >"$home/bus.env"
    echo "$(sed -n 2p "$home/bus.out")" >"$home/bus.pid"
    . "$home/bus.env"
    eval "$(printf 'zv-hand-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
    echo "${GNOME_KEYRING_PID:-}" >"$home/keyring.pid"
    sleep 1
  fi
  . "$home/bus.env"
  port=$SVC_PORT; [ "$via" = proxy ] && port=$PROXY_PORT
  export SSL_CERT_FILE="$run/svc/ca.pem" ZV_SERVICE_URL="https://127.0.0.1:$port" DISPLAY=":$d"
  logs=("$home"/client-*.log); [ -e "${logs[0]}" ] || logs=(); n=${#logs[@]}
  "$build/src/zanthorvale" >"$home/client-$((n + 1)).log" 2>&1 &
  echo $! >"$home/client.pid"
  echo "$name: pid $(cat "$home/client.pid"), display :$d, $ZV_SERVICE_URL, log client-$((n + 1)).log"
  ;;
kill)
  kill -9 "$(cat "$run/$2/client.pid")" 2>/dev/null || true
  ;;
shot)
  if command -v import >/dev/null; then
    import -display ":$(display_of "$2")" -window root "$3"
  else
    ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i ":$(display_of "$2")" -frames:v 1 "$3"
  fi
  ;;
click)
  # Press and release apart: a click in one step is sometimes lost on the way to the window.
  export DISPLAY=":$(display_of "$2")"
  xdotool mousemove "$3" "$4"; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1
  ;;
say)
  # The input bar of the wide layout at 1100x720.
  "$0" click "$2" 700 677; sleep 0.2
  export DISPLAY=":$(display_of "$2")"
  xdotool type --delay 20 "$3"; sleep 0.2; xdotool key Return
  ;;
type)
  DISPLAY=":$(display_of "$2")" xdotool type --delay 20 "$3"
  ;;
key)
  name=$2; shift 2
  DISPLAY=":$(display_of "$name")" xdotool key "$@"
  ;;
size)
  DISPLAY=":$(display_of "$2")" xdotool windowsize "$(window_of "$2")" "$3" "$4"
  ;;
path)
  echo "$2" >"$run/path.ctl"; sleep 0.3; tail -1 "$run/proxy.log"
  ;;
stop)
  for f in "$run"/*/client.pid "$run"/*/keyring.pid "$run"/*/bus.pid "$run"/*/xvfb.pid "$run"/proxy.pid "$run"/service.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
  rm -f "$run"/*/bus.env
  ;;
esac
