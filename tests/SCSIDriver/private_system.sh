#!/bin/sh
# Runs a command of root's where no fault of the code under test can reach the machine: in a
# mount namespace of its own whose /run, /var/log and /usr/local are empty and whose /etc is a
# copy of the machine's (a copy, not files bound one by one: the account tools rename their new
# files into place), and in a pid namespace of its own, so that nothing started there (a host
# that went to the background, say) outlives the command. Anyone else's command runs as it is:
# it cannot write to the system's folders anyway.
#
#   private_system.sh COMMAND [ARGUMENT...]
#
# A call from inside a private system runs its command there: it is inside when
# HVB_PRIVATE_SYSTEM names the mount namespace it runs in (what this script passes on), so a
# variable set by anyone else never makes it skip its own namespaces. A test binary that runs
# whole inside one therefore keeps the pids and daemons of its nested calls.
# The command's preload list comes as HVB_COMMAND_PRELOAD and is handed on as LD_PRELOAD to the
# command alone: this shell, unshare, mount and cp do not run under a sanitizer's runtime.
set -eu
inner=--hvb-private-system-inner

prepare_command() {
    for name in $(env | sed -n 's/^\(DBUS_[A-Za-z0-9_]*\)=.*/\1/p'); do
        unset "$name"
    done
    if [ -n "${HVB_COMMAND_PRELOAD+set}" ]; then
        LD_PRELOAD=$HVB_COMMAND_PRELOAD
        export LD_PRELOAD
        unset HVB_COMMAND_PRELOAD
    fi
}

if [ "$(id -u)" != 0 ]; then
    prepare_command
    exec "$@"
fi
if [ "$$" = 1 ] && [ "${1:-}" = "$inner" ]; then
    shift
    here=$(pwd)
    for folder in /run /var/log /usr/local; do
        mount -t tmpfs -o mode=755 private "$folder"
    done
    mkdir /usr/local/bin /usr/local/sbin /usr/local/lib /usr/local/share
    # The copy is read through the working folder, which stays the machine's /etc below the mount.
    cd /etc
    mount -t tmpfs -o mode=755 private /etc
    cp -a . /etc/
    cd "$here"
    HVB_PRIVATE_SYSTEM=$(readlink /proc/self/ns/mnt)
    export HVB_PRIVATE_SYSTEM
    prepare_command
    # Not exec: this shell is the namespace's first process, which takes up whatever is left
    # behind; once it ends, the kernel ends everything still running in the namespace.
    status=0
    "$@" || status=$?
    exit "$status"
fi
if [ -n "${HVB_PRIVATE_SYSTEM:-}" ] && [ "$HVB_PRIVATE_SYSTEM" = "$(readlink /proc/self/ns/mnt)" ]; then
    prepare_command
    exec "$@"
fi
exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc -- /bin/sh "$0" "$inner" "$@"
