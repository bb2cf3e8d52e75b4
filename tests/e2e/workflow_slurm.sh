#!/usr/bin/env bash
# The workflow on a real one-node SLURM cluster started here: munge with a key
# and socket of its own, slurmctld and slurmd as the current user, listening
# on 127.0.0.1 only, their state in the scratch folder, no accounting. Run
# through the Snakemake 7 profile with $USER unset and no account, with
# --genomic-control and --sample-overlap among the options and its output
# under a name with a space, a $ and a $( ), the gathered file is byte for
# byte the local run's and one unsharded vantro run's, and nothing ran;
# every job was an sbatch submission without -A, with the cores, memory and
# time its rule's configured resources give, and sacctmgr was never asked.
# Every daemon started is stopped by its PID at exit, also when a check
# fails. Without Debian's slurm-wlm and munge the test is skipped (77).
source "$(dirname "$0")/prologue.sh"

for tool in munged mungekey slurmctld slurmd sbatch srun scontrol sinfo squeue scancel; do
  command -v "$tool" > /dev/null ||
    { echo "skipped: no $tool here (Debian's slurm-wlm and munge, as scripts/deps.sh lists them)"; exit 77; }
done

# What the test started, stopped by PID: the workflow's run on the cluster
# first (its PID in a file, for the watcher below), then the cluster's jobs,
# then the daemons, newest first; each asked to end and, after 10 s, killed.
cluster=$work/cluster
daemons=()
watcher=
end() {
  kill "$1" 2> /dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2> /dev/null || break; sleep 0.1; done
  kill -9 "$1" 2> /dev/null
  wait "$1" 2> /dev/null
}
stop_daemons() {
  [ -z "$watcher" ] || kill "$watcher" 2> /dev/null
  [ ! -s "$cluster/workflow.pid" ] || end "$(cat "$cluster/workflow.pid")"
  [ ${#daemons[@]} -gt 0 ] || return 0
  # Only ever this test's own cluster: never the jobs of one the machine belongs to.
  [ "${SLURM_CONF:-}" != "$cluster/slurm.conf" ] || squeue -h -o %i 2> /dev/null | xargs -r scancel 2> /dev/null
  local i
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do end "${daemons[i]}"; done
  daemons=()
}
at_exit=stop_daemons
trap 'exit 143' TERM
trap 'exit 130' INT
# Tell what a daemon wrote, then stop.
give_up() {
  fail "$1"
  for log in cluster/*.log; do [ -e "$log" ] && { echo "== $log"; tail -20 "$log"; }; done
  exit 1
}

# munged wants its socket's folders open to every user, its key's closed.
chmod 755 "$work"
mkdir -m 755 cluster cluster/run
mkdir -m 700 cluster/key cluster/state cluster/spool
mungekey --create --keyfile="$cluster/key/munge.key" || give_up "mungekey failed"
munged -F --socket="$cluster/run/munge.socket" --key-file="$cluster/key/munge.key" \
  --pid-file="$cluster/run/munged.pid" --seed-file="$cluster/key/munged.seed" \
  --log-file="$cluster/munged.log" > "$cluster/munged.out.log" 2>&1 &
daemons+=($!)

# Two free ports on the loopback address, for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')
host=$(hostname -s)
cores=$(nproc)
# The machine's memory, so that a rule left at its default memory still fits.
memory=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
export SLURM_CONF=$cluster/slurm.conf
cat > "$SLURM_CONF" <<EOF
ClusterName=vantro
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/run/munge.socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
ReturnToService=2
MinJobAge=600
NodeName=node1 NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cores RealMemory=${memory:-2000} State=UNKNOWN
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
for _ in $(seq 50); do [ -S "$cluster/run/munge.socket" ] && break; sleep 0.1; done
[ -S "$cluster/run/munge.socket" ] || give_up "munged did not start"
slurmctld -D -i -f "$SLURM_CONF" > "$cluster/slurmctld.out.log" 2>&1 &
daemons+=($!)
slurmd -D -N node1 -f "$SLURM_CONF" > "$cluster/slurmd.out.log" 2>&1 &
daemons+=($!)
for _ in $(seq 150); do
  [ "$(sinfo -h -n node1 -o %T 2> /dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -n node1 -o %T 2> /dev/null)" = idle ] || give_up "the node did not come up: $(sinfo 2>&1)"
# Should this shell be killed outright (a test's time running out), a
# watcher cancels the jobs and stops the daemons once it is gone.
(
  while kill -0 $$ 2> /dev/null; do sleep 1; done
  stop_daemons
) > /dev/null 2>&1 &
watcher=$!
# slurmctld and slurmd listen on their ports at 127.0.0.1 and nowhere else
# (the kernel's table of listening TCP sockets, IPv4 and IPv6).
python3 - "$ctld_port" "$slurmd_port" <<'EOF' || fail "slurmctld or slurmd does not listen on 127.0.0.1 alone"
import sys
ports = {int(p) for p in sys.argv[1:]}
seen = {}
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        lines = open(table).read().splitlines()[1:]
    except OSError:
        continue
    for line in lines:
        local, state = line.split()[1], line.split()[3]
        address, port = local.split(":")
        if state == "0A" and int(port, 16) in ports:
            seen.setdefault(int(port, 16), set()).add(address)
wrong = [f"port {p} at {sorted(seen.get(p, []))}" for p in sorted(ports) if seen.get(p) != {"0100007F"}]
sys.exit("; ".join(wrong) if wrong else 0)
EOF

# The workflow and its tiny data set, as the local test runs it.
source "$e2e/workflow_fixture.sh"
options="--format ssf --genomic-control --sample-overlap"
# Each rule's cores, memory and time, every one its own, to be found again
# in its submission.
declare -A mem=([shard]=810 [unsharded]=820 [gather]=310 [plots]=720 [summary]=330 [report]=540)
declare -A minutes=([shard]=11 [unsharded]=12 [gather]=13 [plots]=14 [summary]=15 [report]=16)
declare -A threads=([shard]=2 [unsharded]=2 [gather]=1 [plots]=1 [summary]=1 [report]=1)
config() {  # NAME OUTDIR
  {
    echo "manifest: cohorts.tsv"
    echo "vantro: $bin"
    echo "plot: $plot"
    echo "outdir: \"$2\""
    echo "options: \"$options\""
    echo "per_chromosome: [X, 2, 1]"
    echo "region_size: 1000000"
    echo "chromosome_lengths: {1: 3000000, 2: 2000000, X: 1000000}"
    echo "resources:"
    for rule in "${!mem[@]}"; do
      echo "  $rule: {mem_mb: ${mem[$rule]}, runtime: ${minutes[$rule]}, threads: ${threads[$rule]}}"
    done
  } > "$1"
}
# shellcheck disable=SC2086
"$bin" --manifest cohorts.tsv --method 1 $options --layout ssf --output whole.tsv > whole.log 2>&1 ||
  { fail "the unsharded run failed:"; tail -5 whole.log; }

config local.yaml out_local
"$snakemake" --snakefile workflow/Snakefile --configfile local.yaml --cores 2 > local.log 2>&1 ||
  { fail "the local run failed:"; tail -20 local.log; }
zcat out_local/meta.tsv.gz | cmp -s - whole.tsv || fail "the local run's gathered file is not the unsharded run's"

# SLURM's commands as the workflow's executor calls them, each call noted.
mkdir noted
for tool in sbatch sacctmgr; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho "%s $*" >> %s/calls\nexec %s "$@"\n' "$tool" "$work" "$real" > "noted/$tool"
done
chmod +x noted/*
# Its output under a name with a space and a $ (a ' is refused on a cluster).
out='out on $HOME $(touch PWNED)'
config slurm.yaml "$out"
# In the background, so that a stop ends it too, before its jobs and the cluster.
env -u USER PATH="$work/noted:$PATH" "$snakemake" --snakefile workflow/Snakefile --configfile slurm.yaml \
  --profile workflow/profiles/slurm > slurm.log 2>&1 &
echo $! > "$cluster/workflow.pid"
wait "$(cat "$cluster/workflow.pid")"
status=$?
rm "$cluster/workflow.pid"
if [ "$status" != 0 ]; then
  fail "the run on SLURM failed:"
  tail -30 slurm.log
  for log in .snakemake/slurm_logs/*/*.log; do echo "== $log"; tail -10 "$log"; done
fi
if [ -e "$out/meta.tsv.gz" ]; then
  zcat "$out/meta.tsv.gz" | cmp -s - whole.tsv || fail "the SLURM run's gathered file is not the unsharded run's"
else
  fail "the SLURM run wrote no meta.tsv.gz"
fi
for file in summary.txt report.html plots/meta.manhattan.png plots/meta.qq.png; do
  [ -s "$out/$file" ] || fail "the SLURM run wrote no $file"
done
cmp -s out_local/summary.txt "$out/summary.txt" || fail "the SLURM run's summary is not the local run's"

[ -z "$(find . -name PWNED)" ] || fail "a \$( ) in the output folder's name was run"
# Every job went through sbatch, as its rule's resources ask, without an
# account; the workflow ran at least its vantro jobs and the gather there.
grep '^sacctmgr' calls && fail "sacctmgr was asked on a cluster without accounting"
grep -c '^sbatch ' calls > /dev/null || fail "nothing was submitted"
submitted=()
while read -r call; do
  rule=$(sed -n 's/.* -J snakejob_\([a-z_]*\)_[0-9]* .*/\1/p' <<< "$call")
  submitted+=("$rule")
  grep -q -- ' -A ' <<< "$call" && fail "$rule was submitted with an account: $call"
  [ -n "${mem[$rule]:-}" ] || continue
  grep -q -- " -t ${minutes[$rule]} --mem ${mem[$rule]} --cpus-per-task=${threads[$rule]} " <<< "$call" ||
    fail "$rule was not submitted with its configured resources: $call"
done < <(grep '^sbatch ' calls)
for rule in gather plots summary report; do
  [[ " ${submitted[*]} " == *" $rule "* ]] || fail "no $rule job was submitted (${submitted[*]})"
done
[[ " ${submitted[*]} " == *" shard "* || " ${submitted[*]} " == *" unsharded "* ]] ||
  fail "no vantro job was submitted (${submitted[*]})"
# ... and every submission ran to its end on the cluster.
done_jobs=$(scontrol -o show job 2> /dev/null | grep -c 'JobState=COMPLETED')
[ "$done_jobs" = ${#submitted[@]} ] || fail "$done_jobs of ${#submitted[@]} SLURM jobs completed"
exit $failed
