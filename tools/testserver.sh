#!/usr/bin/env bash
# Runs a throw-away MongoDB-compatible server for the live tests, bound to
# 127.0.0.1 only: FerretDB v1 on SQLite, or, with TV_TEST_SERVER_KIND=v2,
# FerretDB v2 over a PostgreSQL cluster of its own with DocumentDB (built
# once per machine by tools/build-server2.sh; each start copies a ready
# cluster, so that no start sees an earlier one's data).
#
#   tools/testserver.sh start DIR [--tls] [--mtls] [--auth]
#   tools/testserver.sh stop DIR
#   tools/testserver.sh uri DIR
#
# start wipes DIR/data and leaves behind:
#   DIR/pid, DIR/port, DIR/host     server process id, TCP port, 127.0.0.1
#   DIR/kind                        v1 or v2
#   DIR/uri                         ready-to-use mongodb:// URI (with credentials under --auth)
#   DIR/base-uri                    same URI without user:password@
#   DIR/server.log                  server output
#   DIR/pgrun                       v2 only: the folder of its PostgreSQL cluster
#                                   (under TMPDIR, removed at stop; its log is
#                                   kept as DIR/postgres.log)
#   DIR/user, DIR/password          only with --auth
#   DIR/tls/{ca,wrong-ca,server-cert,server-key,client-cert,client-key,client}.pem
#                                   only with --tls/--mtls; client.pem is cert+key in one file
#
# --tls    the server speaks TLS only; the URI carries tls=true&tlsCAFile=DIR/tls/ca.pem.
# --mtls   like --tls, but the server also demands a client certificate signed
#          by the same CA (DIR/tls/client.pem); the server has no separate switch
#          for this, giving it a CA file is what turns client verification on.
# --auth   SCRAM authentication with a real user check; user TV_TEST_USER
#          (default tvuser), password TV_TEST_PASSWORD (default tvpass), defined
#          in the admin database (v2: a PostgreSQL role made through
#          DocumentDB's createUser; v2 offers SCRAM-SHA-256 only).
#
# Environment: TV_TEST_SERVER_KIND = v1 (default) or v2; TV_FERRETDB = the v1
# server binary (default build/tools/ferretdb/ferretdb under the repository
# root); TV_SERVER2_HOME = where tools/build-server2.sh built the v2 server;
# TV_SERVER_LOG_LEVEL = the v2 server's log level (default WARN; INFO logs
# every command).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

# shellcheck source=tools/testserver_common.sh
. "$here/testserver_common.sh"

die() { echo "testserver.sh: $*" >&2; exit 1; }

usage() {
    die "usage: $0 start DIR [--tls] [--mtls] [--auth] | stop DIR | uri DIR"
}

# The server reads every FERRETDB_* variable as a flag; a stray one in the
# caller's environment must not change what the tests run against.
clean_env() {
    local v
    for v in $(compgen -e); do
        [[ $v == FERRETDB_* ]] && unset "$v"
    done
    return 0
}

# RFC 3986 percent-encoding for the user-info part of the URI.
urlencode() {
    local s=$1 out="" c i
    for (( i = 0; i < ${#s}; i++ )); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9._~-]) out+=$c ;;
            *) out+=$(printf '%%%02X' "'$c") ;;
        esac
    done
    printf '%s' "$out"
}

# True if PID is alive and is the server started for DIR (pids get reused).
# Both kinds keep their state in DIR/state.
is_our_server() {
    local pid=$1 dir=$2
    [[ -n $pid && -r /proc/$pid/cmdline ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--state-dir=$dir/state "
}

stop_server() {
    local dir=$1 pid i
    if [[ -f $dir/pid ]]; then
        pid=$(cat "$dir/pid")
        if is_our_server "$pid" "$dir"; then
            # A stopped server (a test's SIGSTOP) would never act on the TERM.
            kill -CONT "$pid" 2>/dev/null || true
            kill -TERM "$pid" 2>/dev/null || true
            for (( i = 0; i < 100; i++ )); do
                is_our_server "$pid" "$dir" || break
                sleep 0.1
            done
            if is_our_server "$pid" "$dir"; then
                echo "testserver.sh: server $pid ignored SIGTERM, killing it" >&2
                kill -KILL "$pid" 2>/dev/null || true
                for (( i = 0; i < 50; i++ )); do
                    is_our_server "$pid" "$dir" || break
                    sleep 0.1
                done
            fi
            is_our_server "$pid" "$dir" && die "could not stop server $pid"
        fi
        rm -f "$dir/pid"
    fi
    # The v2 server's cluster goes with it, also when the server itself was
    # killed before.
    stop_cluster "$dir"
}

# The cluster of a v2 server started for DIR: stopped at once (its data is
# thrown away), its log kept as DIR/postgres.log, its folder removed.
stop_cluster() {
    local dir=$1 run
    [[ -f $dir/pgrun ]] || return 0
    run=$(cat "$dir/pgrun")
    [[ $(basename "$run") == tvpg_* ]] || die "refusing to remove $run, named by $dir/pgrun"
    if [[ -f $run/data/postmaster.pid ]]; then
        server2_as_user "$server2_bin/pg_ctl" -D "$run/data" -m immediate -w -t 30 stop >/dev/null 2>&1 ||
            echo "testserver.sh: the cluster in $run did not stop cleanly" >&2
    fi
    cp -f "$run/postgres.log" "$dir/postgres.log" 2>/dev/null || true
    rm -rf "$run"
    rm -f "$dir/pgrun"
}

# openssl's chatter goes to DIR/tls/openssl.log and is shown only on failure.
ossl() {
    openssl "$@" 2>>"$ossl_log" || { cat "$ossl_log" >&2; die "openssl $1 failed"; }
}

make_cert() {
    # make_cert NAME CA_PREFIX EXTENSIONS SUBJECT
    local tls=$1/tls name=$2 ca=$3 ext=$4 subj=$5
    ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$tls/$name-key.pem" -out "$tls/$name.csr" -subj "$subj"
    printf '%s\n' "$ext" >"$tls/$name.ext"
    local serial
    serial=$(ossl rand -hex 8)
    ossl x509 -req -in "$tls/$name.csr" -CA "$tls/$ca.pem" -CAkey "$tls/$ca-key.pem" \
        -set_serial "0x$serial" -days 825 -sha256 \
        -extfile "$tls/$name.ext" -out "$tls/$name-cert.pem"
    rm -f "$tls/$name.csr" "$tls/$name.ext"
}

make_ca() {
    local tls=$1/tls name=$2 subj=$3
    ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$tls/$name-key.pem" -out "$tls/$name.pem" -days 3650 -sha256 \
        -subj "$subj" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}

make_tls_files() {
    local dir=$1
    rm -rf "$dir/tls"
    mkdir -p "$dir/tls"
    ossl_log=$dir/tls/openssl.log
    make_ca "$dir" ca "/CN=tv test CA"
    # Unrelated CA so tests can prove that certificate verification happens.
    make_ca "$dir" wrong-ca "/CN=tv unrelated CA"
    make_cert "$dir" server ca \
        "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost" "/CN=127.0.0.1"
    make_cert "$dir" client ca \
        "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth" "/CN=tvclient"
    cat "$dir/tls/client-cert.pem" "$dir/tls/client-key.pem" >"$dir/tls/client.pem"
    chmod 600 "$dir"/tls/*-key.pem "$dir/tls/client.pem"
}

server_kind() {
    local kind=${TV_TEST_SERVER_KIND:-v1}
    case $kind in
        v1|v2) printf '%s' "$kind" ;;
        *) die "TV_TEST_SERVER_KIND is '$kind'; it takes v1 or v2" ;;
    esac
}

find_binary() {
    local bin
    if [[ $1 == v2 ]]; then
        bin=${TV_FERRETDB2:-$server2_home/bin/ferretdb}
        [[ -x $bin && -x $server2_bin/postgres && -d $server2_home/template/data ]] ||
            die "the v2 server is not built in $server2_home; build it with tools/build-server2.sh"
    else
        bin=${TV_FERRETDB:-$root/build/tools/ferretdb/ferretdb}
        [[ -x $bin ]] || die "server binary $bin not found; build it with tools/build-ferretdb.sh (or set TV_FERRETDB)"
    fi
    printf '%s' "$bin"
}

# Starts a copy of the ready cluster on a free port for the v2 server of
# DIR; with AUTH=1 it also makes the test user. Prints the port.
start_cluster() {
    local dir=$1 auth=$2 user=$3 password=$4 run pgport attempt
    run=$(mktemp -d "${TMPDIR:-/tmp}/tvpg_XXXXXX")
    echo "$run" >"$dir/pgrun"
    chmod 755 "$run"
    [[ $(id -u) -ne 0 ]] || chown "$server2_user" "$run"
    server2_as_user cp -a "$server2_home/template/data" "$run/data"
    for attempt in 1 2 3; do
        pgport=$(tv_free_port) || die "no free port on 127.0.0.1"
        if server2_as_user "$server2_bin/pg_ctl" -D "$run/data" -w -t 60 -l "$run/postgres.log" \
               -o "-p $pgport -k $run" start >/dev/null; then
            break
        fi
        pgport=""
        grep -q "could not bind\|already in use" "$run/postgres.log" 2>/dev/null || break
    done
    if [[ -z $pgport ]]; then
        tail -n 40 "$run/postgres.log" >&2 || true
        stop_cluster "$dir"
        die "the v2 server's PostgreSQL did not start"
    fi
    if [[ $auth == 1 ]]; then
        # createUser as DocumentDB takes it, the values passed as a quoted
        # literal; a user with these roles reads and writes every database.
        local spec
        spec=$(python3 -c 'import json, sys; print(json.dumps({"createUser": sys.argv[1], "pwd": sys.argv[2],
            "roles": [{"role": "clusterAdmin", "db": "admin"}, {"role": "readWriteAnyDatabase", "db": "admin"}]}))' \
            "$user" "$password")
        # (psql puts variables into what it reads, not into -c.)
        echo "SELECT documentdb_api.create_user(:'spec'::documentdb_core.bson);" |
            psql -X -q -h 127.0.0.1 -p "$pgport" -U postgres -d postgres -v ON_ERROR_STOP=1 \
                 -v spec="$spec" -o /dev/null >&2 ||
            { stop_cluster "$dir"; die "could not make the test user"; }
    fi
    printf '%s' "$pgport"
}

start_server() {
    local dir=$1; shift
    local tls=0 mtls=0 auth=0 arg
    for arg in "$@"; do
        case $arg in
            --tls) tls=1 ;;
            --mtls) tls=1; mtls=1 ;;
            --auth) auth=1 ;;
            *) usage ;;
        esac
    done

    local kind bin
    kind=$(server_kind)
    bin=$(find_binary "$kind")
    command -v openssl >/dev/null 2>&1 || [[ $tls == 0 ]] || die "openssl is needed for --tls"

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_server "$dir"
    rm -rf "$dir/data" "$dir/state" "$dir/tls"
    rm -f "$dir/port" "$dir/uri" "$dir/base-uri" "$dir/host" "$dir/user" "$dir/password" "$dir/server.log" \
          "$dir/kind" "$dir/postgres.log"
    mkdir -p "$dir/data" "$dir/state"

    [[ $tls == 1 ]] && make_tls_files "$dir"

    local user=${TV_TEST_USER:-tvuser} password=${TV_TEST_PASSWORD:-tvpass}
    local pgport=""
    [[ $kind == v2 ]] && pgport=$(start_cluster "$dir" "$auth" "$user" "$password")
    local attempt port pid i ready listen_kind
    for attempt in 1 2 3; do
        port=$(tv_free_port) || die "no free port on 127.0.0.1"

        local args
        if [[ $kind == v2 ]]; then
            args=(
                "--postgresql-url=postgres://postgres@127.0.0.1:$pgport/postgres"
                "--state-dir=$dir/state"
                --telemetry=disable
                --debug-addr=-
                "--log-level=${TV_SERVER_LOG_LEVEL:-WARN}"
                --log-format=text
            )
            [[ $auth == 1 ]] || args+=(--no-auth)
        else
            args=(
                --handler=sqlite
                "--sqlite-url=file:$dir/data/"
                "--state-dir=$dir/state"
                --telemetry=disable
                --debug-addr=-
                --log-level=INFO
                --log-format=text
            )
            if [[ $auth == 1 ]]; then
                args+=(--test-enable-new-auth
                       --setup-database=admin
                       "--setup-username=$user"
                       "--setup-password=$password")
            fi
        fi
        if [[ $tls == 1 ]]; then
            # TLS only: a client that forgets TLS must not get through.
            args+=(--listen-addr=
                   "--listen-tls=127.0.0.1:$port"
                   "--listen-tls-cert-file=$dir/tls/server-cert.pem"
                   "--listen-tls-key-file=$dir/tls/server-key.pem")
            [[ $mtls == 1 ]] && args+=("--listen-tls-ca-file=$dir/tls/ca.pem")
            listen_kind=TLS
        else
            args+=("--listen-addr=127.0.0.1:$port")
            listen_kind=TCP
        fi

        # Detached from the caller's session and file descriptors, otherwise
        # ctest waits for the fixture's output pipe as long as the server lives.
        ( clean_env; cd "$dir"; exec setsid "$bin" "${args[@]}" </dev/null >"$dir/server.log" 2>&1 ) &
        pid=$!
        echo "$pid" >"$dir/pid"

        ready=0
        for (( i = 0; i < 300; i++ )); do
            if ! kill -0 "$pid" 2>/dev/null; then
                break
            fi
            # v1 says when it listens; v2 says so only at INFO, and its
            # listener is up once the port takes a connection.
            if { [[ $kind == v2 ]] || grep -qF "Listening on $listen_kind 127.0.0.1:$port..." "$dir/server.log" 2>/dev/null; } &&
               (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                ready=1
                break
            fi
            sleep 0.1
        done
        [[ $ready == 1 ]] && break

        # Only the server goes: a retry keeps the cluster.
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        rm -f "$dir/pid"
        # Someone else may have taken the port between probing and binding.
        if grep -q "address already in use" "$dir/server.log" 2>/dev/null; then
            continue
        fi
        echo "---- $dir/server.log ----" >&2
        tail -n 40 "$dir/server.log" >&2 || true
        stop_cluster "$dir"
        die "server did not come up on 127.0.0.1:$port"
    done
    [[ $ready == 1 ]] || { stop_cluster "$dir"; die "could not find a usable port"; }

    local query="" creds=""
    if [[ $tls == 1 ]]; then
        query="tls=true&tlsCAFile=$dir/tls/ca.pem"
        [[ $mtls == 1 ]] && query+="&tlsCertificateKeyFile=$dir/tls/client.pem"
    fi
    if [[ $auth == 1 ]]; then
        query+="${query:+&}authSource=admin"
        creds="$(urlencode "$user"):$(urlencode "$password")@"
        printf '%s\n' "$user" >"$dir/user"
        printf '%s\n' "$password" >"$dir/password"
    fi
    local base="mongodb://127.0.0.1:$port/${query:+?$query}"
    echo "$kind" >"$dir/kind"
    echo "$port" >"$dir/port"
    echo "127.0.0.1" >"$dir/host"
    echo "$base" >"$dir/base-uri"
    echo "mongodb://$creds${base#mongodb://}" >"$dir/uri"
    echo "test server $pid ($kind) ready: $base"
}

[[ $# -ge 2 ]] || usage
cmd=$1 dir=$2
shift 2
case $cmd in
    start) start_server "$dir" "$@" ;;
    stop)
        [[ $# -eq 0 ]] || usage
        [[ -d $dir ]] || exit 0
        dir=$(cd "$dir" && pwd)
        stop_server "$dir"
        echo "test server in $dir stopped"
        ;;
    uri)
        [[ $# -eq 0 ]] || usage
        [[ -f $dir/uri && -f $dir/pid ]] || die "no server running in $dir"
        cat "$dir/uri"
        ;;
    *) usage ;;
esac
