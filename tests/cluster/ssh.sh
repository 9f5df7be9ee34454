#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's recipe for GNU parallel over ssh, run as the README holds it against "localhost":
# an sshd of the test's own on a free loopback port, for the current user only, with a key made
# for this run (no password is accepted, and the host key is checked). 48 shares, one
# interrupted by SIGTERM in the middle, then the same recipe again.
#   tests/cluster/ssh.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
need /usr/sbin/sshd openssh-server
need ssh openssh-client
need ssh-keygen openssh-client
setup "$1"
user=$(id -un)
SSHD=$WORK/sshd
mkdir -m 700 "$SSHD"
ssh-keygen -q -t ed25519 -N '' -C lumen-test-host -f "$SSHD/host_key"
ssh-keygen -q -t ed25519 -N '' -C lumen-test-user -f "$SSHD/user_key"
cp "$SSHD/user_key.pub" "$SSHD/authorized_keys"
echo "lumen-test-sshd $(cut -d' ' -f1,2 "$SSHD/host_key.pub")" >"$SSHD/known_hosts"

# sshd running as root keeps its unprivileged half in /run/sshd, which Debian's service makes;
# without an init system it may be missing.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd
    on_exit "rmdir /run/sshd"
fi

started_sshd=0
for try in 1 2 3; do
    port=$(free_port)
    # Only this user, only this key, only on the loopback address; the sessions find the
    # build's programs first, as an installed lumenstack-batch would be found on a node.
    cat >"$SSHD/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $SSHD/host_key
PidFile $SSHD/sshd.pid
AuthorizedKeysFile $SSHD/authorized_keys
# The key lies in a folder of the test's (0700) under /tmp, which sshd's ownership check of
# every parent folder refuses; nobody else can reach it.
StrictModes no
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitTunnel no
MaxStartups 20:30:60
SetEnv PATH=$BIN:/usr/bin:/bin
EOF
    cat >"$SSHD/ssh_config" <<EOF
Host localhost
    HostName 127.0.0.1
    Port $port
    User $user
    IdentityFile $SSHD/user_key
    IdentitiesOnly yes
    HostKeyAlias lumen-test-sshd
    UserKnownHostsFile $SSHD/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 10
    ServerAliveInterval 10
    LogLevel ERROR
EOF
    /usr/sbin/sshd -t -f "$SSHD/sshd_config" || fail "sshd refuses its configuration"
    /usr/sbin/sshd -D -e -f "$SSHD/sshd_config" 2>"$SSHD/sshd.log" &
    sshd_pid=$!
    on_exit "end_child $sshd_pid"
    for i in $(seq 100); do
        if ssh -F "$SSHD/ssh_config" localhost true 2>/dev/null; then started_sshd=1; break 2; fi
        kill -0 $sshd_pid 2>/dev/null || break
        sleep 0.1
    done
    end_child $sshd_pid
    say "sshd did not answer on port $port: $(tail -n 3 "$SSHD/sshd.log")"
done
[ $started_sshd -eq 1 ] || skip "no sshd could be started here: $(tail -n 3 "$SSHD/sshd.log")"
say "sshd for $user on 127.0.0.1:$port"
# The session is the user's own login: what it runs is the build's program.
[ "$(ssh -F "$SSHD/ssh_config" localhost command -v lumenstack-batch)" = "$BIN/lumenstack-batch" ] ||
    fail "a login on localhost does not find the build's lumenstack-batch"

# parallel reaches the hosts through ssh with this configuration; the recipe names them.
export PARALLEL_SSH="ssh -F $SSHD/ssh_config"
export LOGINS=4/localhost
recipe ssh >"$WORK/recipe.sh"
grep -q -- '--sshlogin "${LOGINS:-' "$WORK/recipe.sh" || fail "the ssh recipe no longer takes its hosts from LOGINS"
shares=48
victim=1

enlarge_share $victim $shares
for attempt in 1 2 3; do
    fresh_outputs
    say "run 1 (attempt $attempt): the recipe over ssh, share $victim of $shares interrupted"
    start_group bash "$WORK/recipe.sh"
    run=$JOB_PID
    caught=0
    interrupt_share $victim $shares term && caught=1
    rc=0
    wait_for $run 240 || rc=$?
    if [ $caught -eq 1 ] && check_interrupted_run $victim $shares; then
        [ $rc -eq 1 ] || fail "parallel exited $rc after one share was interrupted"
        break
    fi
    [ $attempt -lt 3 ] || fail "share $victim could not be caught in the middle in three tries"
done

say "run 2: the same recipe"
start_group bash "$WORK/recipe.sh"
rc=0
wait_for $JOB_PID 240 || rc=$?
[ $rc -eq 0 ] || fail "the rerun exited $rc"
check_rerun $shares
# Every share went through the test's sshd: one accepted login each, and one for the check of
# the path above.
logins=$(grep -c 'Accepted publickey' "$SSHD/sshd.log" || true)
say "sshd accepted $logins logins"
[ "$logins" -ge $((2 * shares)) ] || fail "only $logins logins reached the test's sshd for $((2 * shares)) shares"
say "ssh: passed"
