# Shared by the SFTP benchmarks: sourced, not run. Needs root and $work (a temporary
# folder the caller removes).
#
# bench_sshd CIPHER: starts /usr/sbin/sshd on 127.0.0.1 at a free port with its own host
# key, allowing only CIPHER, and a key for the running account. Sets port, sshd_pid
# (the caller's EXIT trap kills it), user, and user_key; $work/home/.ssh/known_hosts
# records the host key. $work/sshd_config serves further servers (-o Port=…).
bench_sshd() {
  local cipher=$1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  user=$(id -un)
  user_key=$work/home/.ssh/id_ed25519
  mkdir -p "$work/home/.ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N "" -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N "" -f "$user_key"
  cp "$user_key.pub" "$work/authorized_keys"
  cat >"$work/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
StrictModes no
Ciphers $cipher
Subsystem sftp internal-sftp
CFG
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  sshd_pid=$!
  local _
  for _ in $(seq 100); do
    ssh-keyscan -p "$port" 127.0.0.1 >"$work/home/.ssh/known_hosts" 2>/dev/null && [ -s "$work/home/.ssh/known_hosts" ] && return 0
    sleep 0.1
  done
  echo "bench_sshd: sshd did not start: $(cat "$work/sshd.log")" >&2
  return 1
}
