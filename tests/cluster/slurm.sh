#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's Slurm job array, run as the README holds it on a one-node Slurm of the test's
# own: munged with a key made for this run, slurmctld and slurmd on free loopback ports, a
# generated slurm.conf for one node "localhost" of 2 CPUs, everything in a temporary folder and
# no init system involved. The job script is submitted with `sbatch --wait` and eight tasks
# instead of 100 (the script takes the count from Slurm); one task is cancelled with scancel in
# the middle, then the same job is submitted again. Slurm's daemons run as root only: as
# another user the test is skipped.
#   tests/cluster/slurm.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "a Slurm of the test's own needs root (slurmd starts the jobs as their users)"
need /usr/sbin/slurmctld slurmctld
need /usr/sbin/slurmd slurmd
need sbatch slurm-client
need /usr/sbin/munged munge
need /usr/sbin/mungekey munge
setup "$1"
S=$WORK/slurm
# munged wants its socket's folder open to all, its key's closed to all but its user.
mkdir -p "$S/run" "$S/state" "$S/spool" "$S/log" "$S/jobs"
mkdir -m 700 "$S/munge"
chmod 755 "$WORK" "$S" "$S/run"
/usr/sbin/mungekey --create --keyfile="$S/munge/munge.key"
/usr/sbin/munged --foreground --key-file="$S/munge/munge.key" --socket="$S/run/munge.sock" \
    --pid-file="$S/run/munged.pid" --log-file="$S/log/munged.log" --seed-file="$S/munge/seed" 2>"$S/log/munged.err" &
munged_pid=$!
on_exit "end_child $munged_pid"
for i in $(seq 100); do
    [ -S "$S/run/munge.sock" ] && break
    kill -0 $munged_pid 2>/dev/null || skip "munged does not start here: $(cat "$S/log/munged.err")"
    sleep 0.1
done
[ -S "$S/run/munge.sock" ] || fail "munged made no socket in 10 s"

ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$(free_port)
export SLURM_CONF=$S/slurm.conf
# One node of 2 CPUs on the loopback address. The job's processes are followed through /proc
# (no cgroups, no systemd), nothing is accounted, and the scheduler starts a job as soon as the
# last one ends (its default waits in batches of seconds).
cat >"$SLURM_CONF" <<EOF
ClusterName=lumentest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$S/run/munge.sock
StateSaveLocation=$S/state
SlurmdSpoolDir=$S/spool
SlurmctldPidFile=$S/run/slurmctld.pid
SlurmdPidFile=$S/run/slurmd.pid
SlurmctldLogFile=$S/log/slurmctld.log
SlurmdLogFile=$S/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=10
MinJobAge=600
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
# The node has 2 CPUs whatever the machine has (a machine of one core would leave it drained).
SlurmdParameters=config_overrides
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
/usr/sbin/slurmctld -D -i -f "$SLURM_CONF" >"$S/log/slurmctld.out" 2>&1 &
ctld_pid=$!
/usr/sbin/slurmd -D -f "$SLURM_CONF" -N localhost >"$S/log/slurmd.out" 2>&1 &
slurmd_pid=$!
# At exit: no job of this cluster left running, then the daemons.
on_exit "end_child $ctld_pid"
on_exit "end_child $slurmd_pid"
on_exit "end_jobs"
end_jobs() {
    kill -0 $ctld_pid 2>/dev/null || return 0
    scancel --quiet --user=root 2>/dev/null || true
    local i
    for i in $(seq 150); do
        [ -z "$(squeue --noheader 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    echo "jobs still listed at exit: $(squeue 2>&1)"
}
say "slurmctld on 127.0.0.1:$ctld_port, slurmd on :$slurmd_port"
for i in $(seq 150); do
    [ "$(sinfo --noheader --nodes=localhost --format=%t 2>/dev/null)" = idle ] && break
    kill -0 $ctld_pid 2>/dev/null || skip "slurmctld does not start here: $(tail -n 5 "$S/log/slurmctld.out")"
    kill -0 $slurmd_pid 2>/dev/null || skip "slurmd does not start here: $(tail -n 5 "$S/log/slurmd.out")"
    sleep 0.2
done
[ "$(sinfo --noheader --nodes=localhost --format=%t)" = idle ] ||
    fail "the node is not idle after 30 s: $(sinfo 2>&1); $(tail -n 5 "$S/log/slurmd.log")"
say "node localhost: $(sinfo --noheader --nodes=localhost --format='%t, %c CPUs')"

recipe slurm >"$S/jobs/shrink.sh"
head -n 1 "$S/jobs/shrink.sh" | grep -qx '#!/bin/bash' || fail "the Slurm recipe is not a job script"
shares=8
victim=2
# submit: the README's job script with eight tasks instead of its hundred, in the background;
# sets JOB_PID (sbatch, waiting for the whole array) and JOB_ID.
submit() {
    rm -f "$S/jobs/sbatch.out"
    (cd "$S/jobs" && exec sbatch --wait --parsable --array=1-$shares shrink.sh >"$S/jobs/sbatch.out" 2>"$S/jobs/sbatch.err") &
    JOB_PID=$!
    on_exit "end_child $JOB_PID"
    local i
    for i in $(seq 100); do [ -s "$S/jobs/sbatch.out" ] && break; sleep 0.1; done
    JOB_ID=$(cut -d';' -f1 "$S/jobs/sbatch.out")
    [ -n "$JOB_ID" ] || fail "sbatch gave no job id: $(cat "$S/jobs/sbatch.err")"
}

enlarge_share $victim $shares
for attempt in 1 2 3; do
    fresh_outputs
    say "run 1 (attempt $attempt): sbatch --wait --array=1-$shares, task $victim cancelled"
    submit
    caught=0
    interrupt_share $victim $shares "scancel ${JOB_ID}_$victim" && caught=1
    rc=0
    wait_for $JOB_PID 300 || rc=$?
    if [ $caught -eq 1 ] && check_interrupted_run $victim $shares; then
        state=$(scontrol show job "${JOB_ID}_$victim" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1)
        say "task $victim ended $state; sbatch --wait exited $rc"
        [ "$state" = CANCELLED ] || fail "the cancelled task's state is $state"
        [ $rc -ne 0 ] || fail "sbatch --wait exited 0 although a task was cancelled"
        break
    fi
    [ $attempt -lt 3 ] || fail "task $victim could not be caught in the middle in three tries"
done

say "run 2: the same job again"
submit
rc=0
wait_for $JOB_PID 300 || rc=$?
[ $rc -eq 0 ] || fail "the second job exited $rc: $(cat "$S/jobs/sbatch.err"; tail -n 5 "$S/log/slurmctld.log")"
check_rerun $shares
# Every task ran under Slurm: its environment names the array (the reports' shard counts come
# from SLURM_ARRAY_TASK_COUNT, checked above) and no task wrote to its output file.
for out in "$S"/jobs/slurm-"$JOB_ID"_*.out; do
    [ ! -s "$out" ] || fail "$(basename "$out"): $(head -n 5 "$out")"
done
say "slurm: passed"
