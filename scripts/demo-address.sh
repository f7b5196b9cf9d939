# SPDX-License-Identifier: Apache-2.0
# Sourced by the demo scripts: stops at once, before anything is built, when
# the demo's address (QUAXEL_DEMO_LISTEN, default 127.0.0.1:8080) is taken
# by a program that listens there.
#
#   demo_address_free SCRIPT_NAME ADDRESS
demo_address_free() {
  local name=$1 address=$2
  local host=${address%:*} port=${address##*:}
  host=${host#[}
  host=${host%]}
  [[ $host == 0.0.0.0 || -z $host ]] && host=127.0.0.1
  [[ $host == :: ]] && host=::1
  if [[ $address != *:* || ! $port =~ ^[0-9]+$ ]]; then
    echo "$name: QUAXEL_DEMO_LISTEN=$address is not HOST:PORT (e.g. 127.0.0.1:9090)" >&2
    exit 1
  fi
  # A connection that is accepted means another program listens there.
  if timeout 2 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null; then
    echo "$name: $address is taken: another program listens there." >&2
    echo "$name: stop it, or choose another address: QUAXEL_DEMO_LISTEN=${address%:*}:9090 $0" >&2
    exit 1
  fi
}
