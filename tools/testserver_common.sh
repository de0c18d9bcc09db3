# Sourced by tools/testserver.sh and tools/build-server2.sh: a free port,
# and where the v2 server (FerretDB v2 over PostgreSQL with DocumentDB)
# lives and which user runs its PostgreSQL. The sourcing script sets $root
# to the repository's top folder.

# A TCP port on 127.0.0.1 that nothing listens on now.
tv_free_port() {
    if command -v python3 >/dev/null 2>&1; then
        python3 - <<'EOF' && return 0
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
    fi
    local p i
    for i in $(seq 1 50); do
        p=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

if [[ -n ${TV_SERVER2_HOME:-} ]]; then
    server2_home=$TV_SERVER2_HOME
elif [[ $(id -u) -eq 0 ]]; then
    server2_home=/var/cache/tervale-mongodb-odbc/server2
else
    server2_home=${XDG_CACHE_HOME:-$HOME/.cache}/tervale-mongodb-odbc/server2
fi
# PostgreSQL will not run as root; Debian's postgresql-15 package makes this user.
if [[ $(id -u) -eq 0 ]]; then
    server2_user=postgres
else
    server2_user=$(id -un)
fi
server2_bin=$server2_home/pg/usr/lib/postgresql/15/bin

# Runs a command as the cluster's user, from a folder that user may enter.
server2_as_user() {
    if [[ $(id -u) -eq 0 ]]; then
        (cd / && runuser -u "$server2_user" -- "$@")
    else
        "$@"
    fi
}

# The folder holding the extension's sources, or status 1.
server2_sources() {
    local dir=${TV_SERVER2_SOURCES:-$root/../shared/third_party} pattern
    [[ -d $dir ]] || return 1
    for pattern in 'documentdb-*.tar.gz' 'documentdb-*.patch' 'pgvector-*.tar.gz' 'pg_cron-*.tar.gz'; do
        compgen -G "$dir/$pattern" >/dev/null || return 1
    done
    (cd "$dir" && pwd)
}

# The settings of every cluster (the template's, copied by each start). The
# extension's settings are those FerretDB v2 expects. A test server's data
# is thrown away with it, so nothing waits for the disk.
server2_configure() {
    cat >>"$1/postgresql.conf" <<'EOF'

# Test server: FerretDB v2 over DocumentDB
shared_preload_libraries = 'pg_cron,pg_documentdb_core,pg_documentdb'
cron.database_name = 'postgres'
documentdb.enableLetAndCollationForQueryMatch = true
documentdb.enableNowSystemVariable = true
documentdb.enableSortbyIdPushDownToPrimaryKey = true
documentdb.enableSchemaValidation = true
documentdb.enableBypassDocumentValidation = true
documentdb.enableUserCrud = true
documentdb.maxUserLimit = 100
listen_addresses = '127.0.0.1'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
}
