// A wire-protocol server held in memory, for benchmarks whose figures must
// be the client's: it answers from documents prepared before the first
// connection, so a scan costs it little more than copying bytes, and the
// client, not the server, is what the measured stretch waits on.
//
// It speaks what libmongoc 1.23 and the driver send to a standalone server:
// the first hello as OP_QUERY, everything after as OP_MSG; hello/isMaster,
// buildInfo, ping, endSessions, find, getMore, killCursors, count,
// listCollections, listIndexes and the count pipeline of aggregate. Cursors
// come in batches as a real server makes them: the first of 101 documents
// (or the batchSize asked), each later one up to the batchSize asked, else
// up to 16 MiB. find applies an inclusion or exclusion projection (dotted
// paths too; each projection's documents are made once and kept) and no
// filter other than the empty one and a look-up by one top-level field:
// {f: v} or an $or of such terms on that field, each an equality, an $in
// of values, {$type: [...]}, {$exists: b} or a numeric range with
// {$not: {$type: [...]}} (an equality by number, and an $in of numbers
// alone, found through an index of the field's values). A benchmark that pushes another
// condition would read other rows than it thinks, so any other command or
// filter is answered with an error and written to stderr.
//
// The server is a child process (its CPU is not the client's), forked
// before the caller starts any thread; it builds its documents after the
// fork, serves each connection on a thread of its own and dies with its
// parent.
#pragma once

#include <bson/bson.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// The constructing process and the forked child each use a different half of this object. The
// parent keeps port_ and pid_, for uri() and the destructor, while the child builds a Server from
// its copy of the arguments and stays in serve(). After the fork the two share no memory, so a
// change the benchmark makes to its data later never reaches the documents served.
class MemServer {
public:
    using Make = void (*)(bson_t*, long);
    // Describes documents rather than holding them: the child calls make(doc, i) for i from 0 to
    // count - 1 on an empty document. Make is a plain function pointer and can carry no state, so
    // whatever a maker reads from a global, as join_bench's outer_key reads spread_for_keys, must
    // be set before the MemServer is constructed.
    struct Collection {
        std::string name;
        long count;
        Make make;
    };

    // Serves `collections` of database `db` on a free port of 127.0.0.1.
    MemServer(std::string db, std::vector<Collection> collections) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which asks the kernel for a free one; getsockname below reads back
        // which one it gave.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding and listening come before the fork, so the port is known to the parent and
        // connections queue from then on. A client that connects while the child is still building
        // its documents waits in the backlog instead of being refused.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("in-memory server: listen");
            std::exit(2);
        }
        port_ = ntohs(address.sin_port);
        // Taken before the fork, since the child needs its parent's pid to notice that the parent
        // has already gone.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            std::perror("in-memory server: fork");
            std::exit(2);
        }
        if (pid_ == 0) {
            // The death signal covers a parent that ends after this call. One that ended between
            // fork and here would send nothing, and the child would live on; the getppid
            // comparison catches that case, as an orphan is given another parent.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            // Built in the child, so neither the time nor the memory of making the documents
            // counts in the figures of the measured process.
            Server server(std::move(db), collections);
            server.serve(fd);
            _exit(0);
        }
        // The parent drops its copy of the listening socket. The child then holds the last one,
        // and the port closes when the child dies.
        close(fd);
    }
    ~MemServer() {
        // There is no orderly shutdown: the child's threads, cursors and documents go with the
        // process. waitpid then reaps it so that no zombie remains, and is repeated when a signal
        // interrupts the wait.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // A copy would hold the same pid_, and its destructor would kill and wait for the child a
    // second time.
    MemServer(const MemServer&) = delete;
    MemServer& operator=(const MemServer&) = delete;

    // directConnection=true keeps the client to this one address, treated as a single server, with
    // no search for other members.
    std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_) + "/?directConnection=true"; }

private:
    static constexpr int32_t op_reply = 1, op_query = 2004, op_msg = 2013;
    // Announced to clients as maxBsonObjectSize, and also the size at which batch() stops filling
    // a reply.
    static constexpr int32_t max_document = 16 * 1024 * 1024;
    // A real server's reply may pass 16 MiB by its framing; its batch does not.
    static constexpr long first_batch = 101;

    // Documents back to back, as the wire carries them.
    struct Documents {
        // Document i runs from starts[i] to starts[i + 1], or to the end of bytes for the last
        // one. With documents of 21 bytes, such as an _id and a k that are both int32, starts
        // holds 0, 21, 42 and so on. Whoever appends must record the start before adding the
        // bytes.
        std::vector<uint8_t> bytes;
        std::vector<size_t> starts;

        size_t size() const { return starts.size(); }
        // Gives a view, not a copy: doc points into bytes, so it is valid only while this object
        // lives and bytes does not grow. The index must be below size().
        void at(size_t i, bson_t* doc) const {
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
            bson_init_static(doc, bytes.data() + starts[i], end - starts[i]);
        }
    };

    // A reply's cursor document being filled.
    struct Batch {
        // docs is open inside cursor, and cursor inside the reply. libbson's nested documents
        // point to their parents, so a Batch must stay where it was built, and nothing else may be
        // appended to the reply until close() has run.
        bson_t cursor, docs;
        uint32_t count = 0;

        Batch(bson_t* reply, const char* name) {
            BSON_APPEND_DOCUMENT_BEGIN(reply, "cursor", &cursor);
            BSON_APPEND_ARRAY_BEGIN(&cursor, name, &docs);
        }
        void add(const bson_t* doc) {
            // Array elements are keyed by their position as text, \"0\", \"1\" and so on. The
            // buffer has room for the ten digits of the largest uint32; k may point to it or to a
            // constant string of libbson's, which is why k is used and not key.
            char key[16];
            const char* k;
            bson_uint32_to_string(count++, &k, key, sizeof key);
            bson_append_document(&docs, k, -1, doc);
        }
        void close(bson_t* reply, const std::string& ns, int64_t id) {
            // The inner array is closed before the document around it, as libbson requires. An id
            // of 0 tells the client that nothing is left to fetch. This also writes ok, so a
            // command that answers with a Batch must not go on to the ok at the end of command().
            bson_append_array_end(&cursor, &docs);
            BSON_APPEND_UTF8(&cursor, "ns", ns.c_str());
            BSON_APPEND_INT64(&cursor, "id", id);
            bson_append_document_end(reply, &cursor);
            BSON_APPEND_DOUBLE(reply, "ok", 1);
        }
    };

    // A projection as a tree of field names; a leaf names a whole field.
    struct Projection {
        // std::less<> allows a look-up by string_view, so project() need not build a std::string
        // for each field of each document.
        std::map<std::string, Projection, std::less<>> fields;
        bool leaf = false;

        // Adds one path, a level for each dot: \"a.b\" gives fields[\"a\"].fields[\"b\"] with leaf
        // set on b alone. If \"a\" is listed as well, a becomes a leaf too, and project_field,
        // which tests leaf first, then treats a as a whole.
        void add(const std::string& path) {
            const size_t dot = path.find('.');
            Projection& child = fields[path.substr(0, dot)];
            if (dot == std::string::npos) child.leaf = true;
            else child.add(path.substr(dot + 1));
        }
    };

    // What remains of one find: positions next to end - 1 of source, with end already cut to the
    // limit. source points to owned for a filtered find, otherwise to documents the server keeps
    // for its whole life. owned is on the heap, so source stays valid when the cursor changes
    // hands.
    struct Cursor {
        std::unique_ptr<Documents> owned; // the documents a filter selected
        const Documents* source;
        size_t next;
        size_t end;
        std::string ns;
    };

    // Shared by the threads of the connections. collections_ is filled in the constructor and only
    // read afterwards, so it needs no lock; the cursors, the shaped copies, the indexes and the
    // next cursor id change while serving and are used under mutex_.
    class Server {
    public:
        Server(std::string db, const std::vector<Collection>& collections) : db_(std::move(db)) {
            for (const Collection& c : collections) {
                Documents& d = collections_[c.name];
                d.starts.reserve(static_cast<size_t>(c.count));
                for (long i = 0; i < c.count; ++i) {
                    bson_t doc = BSON_INITIALIZER;
                    c.make(&doc, i);
                    d.starts.push_back(d.bytes.size());
                    d.bytes.insert(d.bytes.end(), bson_get_data(&doc), bson_get_data(&doc) + doc.len);
                    bson_destroy(&doc);
                }
            }
        }

        // Never returns, which is what lets the detached threads keep using this Server: it is not
        // destroyed before the process ends. An accept that fails for a reason other than a signal
        // ends the child with status 2.
        [[noreturn]] void serve(int listening) {
            for (;;) {
                const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR) continue;
                    std::perror("in-memory server: accept");
                    _exit(2);
                }
                const int one = 1;
                // Sends a small reply at once. Without it the kernel may hold a short segment
                // until earlier data is acknowledged, and that delay would show in the client's
                // waits.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([this, fd] { connection(fd); }).detach();
            }
        }

    private:
        // Loops because a read from a socket may give fewer bytes than asked. False means an error
        // or a connection closed before n bytes came; n of 0 succeeds without reading, as for a
        // message that is a header alone.
        static bool read_all(int fd, uint8_t* p, size_t n) {
            while (n > 0) {
                const ssize_t got = read(fd, p, n);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                p += got;
                n -= static_cast<size_t>(got);
            }
            return true;
        }
        static bool write_all(int fd, const uint8_t* p, size_t n) {
            while (n > 0) {
                // A write may take part of the buffer, so p and n move on by what was accepted
                // until nothing is left.
                const ssize_t put = write(fd, p, n);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return false;
                p += put;
                n -= static_cast<size_t>(put);
            }
            return true;
        }
        static int32_t le32(const uint8_t* p) {
            uint32_t v;
            // Copied by memcpy since p can lie at an unaligned place inside a message; the wire's
            // integers are little-endian whatever the host.
            std::memcpy(&v, p, 4);
            return static_cast<int32_t>(BSON_UINT32_FROM_LE(v));
        }
        static void put32(std::vector<uint8_t>* out, int32_t v) {
            const uint32_t le = BSON_UINT32_TO_LE(static_cast<uint32_t>(v));
            const auto* p = reinterpret_cast<const uint8_t*>(&le);
            out->insert(out->end(), p, p + 4);
        }
        static void put64(std::vector<uint8_t>* out, int64_t v) {
            const uint64_t le = BSON_UINT64_TO_LE(static_cast<uint64_t>(v));
            const auto* p = reinterpret_cast<const uint8_t*>(&le);
            out->insert(out->end(), p, p + 8);
        }

        // Serves one connection, a message at a time and in order, until the peer closes it or
        // sends something unreadable; the other connections go on. Cursors belong to the Server
        // and not to the connection, so a getMore may arrive on another one.
        void connection(int fd) {
            std::vector<uint8_t> in;
            for (;;) {
                uint8_t header[16];
                if (!read_all(fd, header, sizeof header)) break;
                // The header is four int32: total length, request id, the id being answered (not
                // needed in a request) and the opcode, at offsets 0, 4, 8 and 12.
                const int32_t length = le32(header), request = le32(header + 4), opcode = le32(header + 12);
                // The length counts the header's own 16 bytes, so a smaller or negative one is
                // malformed, and the subtraction below would wrap. The upper bound is the
                // maxMessageSizeBytes that hello announces, tested before the buffer is sized by
                // it.
                if (length < 16 || length > 48 * 1000 * 1000) break;
                in.resize(static_cast<size_t>(length) - 16);
                if (!read_all(fd, in.data(), in.size())) break;
                std::vector<uint8_t> out;
                if (!answer(opcode, request, in, &out)) break;
                if (!out.empty() && !write_all(fd, out.data(), out.size())) break;
            }
            close(fd);
        }

        // The reply to one message in *out (empty where none is due); false
        // where the message cannot be read, which ends the connection.
        bool answer(int32_t opcode, int32_t request, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
            // body is a view into the message, so it is usable only while `in` is unchanged, that
            // is, until this call returns.
            bson_t body, reply = BSON_INITIALIZER;
            bool more_to_come = false;
            if (opcode == op_query) {
                // flags, full collection name, skip, number to return, query
                size_t at = 4;
                while (at < in.size() && in[at]) ++at;
                // at stands on the NUL that ends the name; this steps over it and two int32. For
                // the name admin.$cmd the scan goes from 4 to 14, and the query document starts at
                // offset 23.
                at += 1 + 8;
                if (at + 4 > in.size()) return false;
                // A field selector may follow the query.
                const int32_t size = le32(in.data() + at);
                // 5 bytes is the smallest BSON document: its length and the closing NUL. The test
                // above ensures that at is inside the message, so in.size() - at cannot wrap.
                if (size < 5 || static_cast<size_t>(size) > in.size() - at ||
                    !bson_init_static(&body, in.data() + at, static_cast<size_t>(size)))
                    return false;
                bson_iter_t wrapped;
                bson_t inner;
                // A query may carry its command wrapped in $query beside other fields; the command
                // is then the inner document.
                if (bson_iter_init_find(&wrapped, &body, "$query") && BSON_ITER_HOLDS_DOCUMENT(&wrapped)) {
                    uint32_t n;
                    const uint8_t* data;
                    bson_iter_document(&wrapped, &n, &data);
                    bson_init_static(&inner, data, n);
                    command(&inner, &reply);
                } else {
                    command(&body, &reply);
                }
            } else if (opcode == op_msg) {
                // Four bytes of flags and the kind byte of a first section are the least there can
                // be; it also keeps the subtraction for the checksum from wrapping.
                if (in.size() < 5) return false;
                // Bit 0 says that a four-byte checksum follows the sections, which end leaves out;
                // bit 1 says that the sender expects no reply.
                const uint32_t flags = static_cast<uint32_t>(le32(in.data()));
                more_to_come = flags & 2u;
                const size_t end = in.size() - (flags & 1u ? 4 : 0);
                bool found = false;
                // Sections follow one another, each a kind byte and then its content. A body (kind
                // 0) is a document and a document sequence (kind 1) starts with its own size, so
                // in both cases the next int32 is the number of bytes to step over. Sequences are
                // passed over; the command is read from the body.
                for (size_t at = 4; at < end;) {
                    const uint8_t kind = in[at++];
                    if (at + 4 > end) return false;
                    const int32_t size = le32(in.data() + at);
                    if (size < 5 || static_cast<size_t>(size) > end - at) return false;
                    if (kind == 0) {
                        if (!bson_init_static(&body, in.data() + at, static_cast<size_t>(size))) return false;
                        found = true;
                    }
                    at += static_cast<size_t>(size);
                }
                if (!found) return false;
                command(&body, &reply);
            } else {
                std::fprintf(stderr, "in-memory server: opcode %d not served\n", opcode);
                return false;
            }
            // A command whose sender wants no reply is still carried out; out stays empty, and
            // connection() then writes nothing.
            if (!more_to_come) frame(opcode == op_query ? op_reply : op_msg, request, &reply, out);
            bson_destroy(&reply);
            return true;
        }

        // Builds a whole message in *out, which must be empty on entry, as the total is taken from
        // its size and written over its first four bytes. For an OP_MSG reply of {ok: 1.0}, a
        // document of 17 bytes, that is 16 of header, 4 of flags, 1 kind byte and the document:
        // 38.
        static void frame(int32_t opcode, int32_t response_to, const bson_t* reply, std::vector<uint8_t>* out) {
            // Atomic because the connections' threads draw their message ids from the same
            // counter.
            static std::atomic<int32_t> next_id{1};
            out->reserve(reply->len + 40);
            // Holds the place of the length, which is filled in once the document has been added.
            put32(out, 0);
            put32(out, next_id++);
            put32(out, response_to);
            put32(out, opcode);
            if (opcode == op_reply) {
                put32(out, 0); // flags
                put64(out, 0); // cursor
                put32(out, 0); // starting from
                put32(out, 1); // documents
            } else {
                put32(out, 0); // flags
                // The kind byte of the one section, a body.
                out->push_back(0);
            }
            const uint8_t* data = bson_get_data(reply);
            out->insert(out->end(), data, data + reply->len);
            const int32_t total = static_cast<int32_t>(out->size());
            const uint32_t le = BSON_UINT32_TO_LE(static_cast<uint32_t>(total));
            std::memcpy(out->data(), &le, 4);
        }

        static void fail(bson_t* reply, int32_t code, const std::string& message) {
            // Throws away whatever the command had already put in the reply, so that an error
            // never carries half an answer. Call it before a Batch is opened on the reply, and
            // return right after it.
            bson_reinit(reply);
            BSON_APPEND_DOUBLE(reply, "ok", 0);
            BSON_APPEND_UTF8(reply, "errmsg", message.c_str());
            BSON_APPEND_INT32(reply, "code", code);
        }

        static std::string text(const bson_t* doc, const char* key) {
            bson_iter_t it;
            // A missing field and one that is not a string both give the empty string, so a caller
            // cannot tell them apart.
            if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
            return {};
        }
        static int64_t number(const bson_t* doc, const char* key, int64_t otherwise) {
            bson_iter_t it;
            // Takes int32, int64 and double alike, since clients differ in the type they send for
            // values such as batchSize; anything else counts as absent.
            if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
            return otherwise;
        }
        // Finds an embedded document or array; an array is a BSON document keyed by position, so
        // one view serves for both. *out points into doc's bytes and must not outlive them.
        static bool document(const bson_t* doc, const char* key, bson_t* out) {
            bson_iter_t it;
            if (!bson_iter_init_find(&it, doc, key) ||
                !(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)))
                return false;
            uint32_t n;
            const uint8_t* data;
            if (BSON_ITER_HOLDS_DOCUMENT(&it)) bson_iter_document(&it, &n, &data);
            else bson_iter_array(&it, &n, &data);
            return bson_init_static(out, data, n);
        }

        void command(const bson_t* body, bson_t* reply) {
            bson_iter_t it;
            // The first field's key is the command's name and its value the main argument: the
            // collection for find or count, the cursor id for getMore. That is why the iterator is
            // left on it for the branches below.
            if (!bson_iter_init(&it, body) || !bson_iter_next(&it)) return fail(reply, 9, "empty command");
            const std::string name = bson_iter_key(&it);
            if (name == "hello" || name == "isMaster" || name == "ismaster") {
                BSON_APPEND_BOOL(reply, "helloOk", true);
                // The answer is under the name that goes with the form of the question:
                // isWritablePrimary for hello, ismaster for the older spellings.
                BSON_APPEND_BOOL(reply, name == "hello" ? "isWritablePrimary" : "ismaster", true);
                BSON_APPEND_INT32(reply, "maxBsonObjectSize", max_document);
                BSON_APPEND_INT32(reply, "maxMessageSizeBytes", 48000000);
                BSON_APPEND_INT32(reply, "maxWriteBatchSize", 100000);
                BSON_APPEND_DATE_TIME(reply, "localTime", 0);
                BSON_APPEND_INT32(reply, "logicalSessionTimeoutMinutes", 30);
                BSON_APPEND_INT32(reply, "connectionId", 1);
                BSON_APPEND_INT32(reply, "minWireVersion", 0);
                // 17 is the wire version of server 6.0, in step with the version that buildInfo
                // reports. A client picks its commands by this range, so raising it may bring
                // requests that are not served here.
                BSON_APPEND_INT32(reply, "maxWireVersion", 17);
                BSON_APPEND_BOOL(reply, "readOnly", false);
            } else if (name == "buildInfo" || name == "buildinfo") {
                BSON_APPEND_UTF8(reply, "version", "6.0.0");
                bson_t parts;
                BSON_APPEND_ARRAY_BEGIN(reply, "versionArray", &parts);
                for (const char* k : {"0", "1", "2", "3"}) BSON_APPEND_INT32(&parts, k, k[0] == '0' ? 6 : 0);
                bson_append_array_end(reply, &parts);
                BSON_APPEND_INT32(reply, "maxBsonObjectSize", max_document);
            } else if (name == "ping" || name == "endSessions") {
            } else if (name == "find") {
                // The branches that return have had their ok written by Batch::close or fail; the
                // others go on to the single ok at the end.
                return find(body, bson_iter_utf8(&it, nullptr), reply);
            } else if (name == "getMore") {
                // A batchSize that is not given arrives as 0, which get_more reads as no limit on
                // the number of documents.
                return get_more(bson_iter_as_int64(&it), number(body, "batchSize", 0), reply);
            } else if (name == "killCursors") {
                bson_t ids;
                bson_t killed;
                BSON_APPEND_ARRAY_BEGIN(reply, "cursorsKilled", &killed);
                if (document(body, "cursors", &ids)) {
                    bson_iter_t id;
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (bson_iter_init(&id, &ids); bson_iter_next(&id);)
                        if (cursors_.erase(bson_iter_as_int64(&id)))
                            BSON_APPEND_INT64(&killed, "0", bson_iter_as_int64(&id));
                }
                bson_append_array_end(reply, &killed);
            } else if (name == "count") {
                bson_t query;
                // The count is taken from the number of stored documents, so a condition cannot be
                // honoured and is refused rather than ignored. A collection that does not exist
                // counts 0.
                if (document(body, "query", &query) && !bson_empty(&query))
                    return fail(reply, 2, "in-memory server: count with a condition");
                const Documents* d = lookup(bson_iter_utf8(&it, nullptr));
                BSON_APPEND_INT64(reply, "n", d ? static_cast<int64_t>(d->size()) : 0);
            } else if (name == "aggregate") {
                return aggregate(body, bson_iter_utf8(&it, nullptr), reply);
            } else if (name == "listCollections") {
                return list_collections(body, reply);
            } else if (name == "listIndexes") {
                const std::string collection = bson_iter_utf8(&it, nullptr);
                if (!lookup(collection)) return fail(reply, 26, "ns does not exist: " + db_ + "." + collection);
                // The _id index is the one reported for each collection; the indexes that index_of
                // builds are internal and are not announced.
                bson_t index = BSON_INITIALIZER, key;
                BSON_APPEND_INT32(&index, "v", 2);
                BSON_APPEND_DOCUMENT_BEGIN(&index, "key", &key);
                BSON_APPEND_INT32(&key, "_id", 1);
                bson_append_document_end(&index, &key);
                BSON_APPEND_UTF8(&index, "name", "_id_");
                Batch b(reply, "firstBatch");
                b.add(&index);
                b.close(reply, db_ + "." + collection, 0);
                bson_destroy(&index);
                return;
            } else {
                char* json = bson_as_relaxed_extended_json(body, nullptr);
                std::fprintf(stderr, "in-memory server: command not served: %s\n", json);
                bson_free(json);
                return fail(reply, 59, "no such command: '" + name + "'");
            }
            BSON_APPEND_DOUBLE(reply, "ok", 1);
        }

        // Null for an unknown collection. The pointer can be kept without the lock, because
        // collections_ does not change once serving begins.
        const Documents* lookup(const std::string& collection) const {
            const auto found = collections_.find(collection);
            return found == collections_.end() ? nullptr : &found->second;
        }

        void list_collections(const bson_t* body, bson_t* reply) {
            bson_t filter;
            std::string only;
            if (document(body, "filter", &filter) && !bson_empty(&filter)) {
                only = text(&filter, "name");
                // text() gives an empty string for a name condition that is not a plain string,
                // such as an operator document, so those are refused along with filters of more
                // than one key.
                if (only.empty() || bson_count_keys(&filter) != 1)
                    return fail(reply, 2, "in-memory server: listCollections filters by name only");
            }
            Batch b(reply, "firstBatch");
            for (const auto& [name, docs] : collections_) {
                if (!only.empty() && name != only) continue;
                bson_t entry = BSON_INITIALIZER, options, info, id_index, key;
                BSON_APPEND_UTF8(&entry, "name", name.c_str());
                BSON_APPEND_UTF8(&entry, "type", "collection");
                BSON_APPEND_DOCUMENT_BEGIN(&entry, "options", &options);
                bson_append_document_end(&entry, &options);
                BSON_APPEND_DOCUMENT_BEGIN(&entry, "info", &info);
                BSON_APPEND_BOOL(&info, "readOnly", false);
                bson_append_document_end(&entry, &info);
                BSON_APPEND_DOCUMENT_BEGIN(&entry, "idIndex", &id_index);
                BSON_APPEND_INT32(&id_index, "v", 2);
                BSON_APPEND_DOCUMENT_BEGIN(&id_index, "key", &key);
                BSON_APPEND_INT32(&key, "_id", 1);
                bson_append_document_end(&id_index, &key);
                BSON_APPEND_UTF8(&id_index, "name", "_id_");
                bson_append_document_end(&entry, &id_index);
                b.add(&entry);
                bson_destroy(&entry);
            }
            // Everything goes in one batch, however many collections there are, so the cursor id
            // is 0.
            b.close(reply, db_ + ".$cmd.listCollections", 0);
        }

        // The pipeline libmongoc's count_documents sends for an empty
        // condition: [{$match: {}}, {$group: {_id: 1, n: {$sum: 1}}}].
        void aggregate(const bson_t* body, const std::string& collection, bson_t* reply) {
            bson_t pipeline;
            bson_iter_t stage;
            bool counting = false;
            if (document(body, "pipeline", &pipeline) && bson_iter_init(&stage, &pipeline)) {
                counting = true;
                for (int i = 0; bson_iter_next(&stage); ++i) {
                    bson_t one, inner;
                    uint32_t n;
                    const uint8_t* data;
                    if (!BSON_ITER_HOLDS_DOCUMENT(&stage)) return fail(reply, 2, "bad pipeline");
                    bson_iter_document(&stage, &n, &data);
                    bson_init_static(&one, data, n);
                    const bool empty_match = document(&one, "$match", &inner) && bson_empty(&inner);
                    const bool group = document(&one, "$group", &inner);
                    // A $match with a condition, the two stages in the other order or a third
                    // stage each clear counting, and the pipeline is refused below.
                    if (!(i == 0 && empty_match) && !(i == 1 && group)) counting = false;
                }
            }
            if (!counting) {
                char* json = bson_as_relaxed_extended_json(body, nullptr);
                std::fprintf(stderr, "in-memory server: pipeline not served: %s\n", json);
                bson_free(json);
                return fail(reply, 2, "in-memory server: only the count pipeline is served");
            }
            const Documents* d = lookup(collection);
            bson_t result = BSON_INITIALIZER;
            BSON_APPEND_INT32(&result, "_id", 1);
            BSON_APPEND_INT32(&result, "n", d ? static_cast<int32_t>(d->size()) : 0);
            Batch b(reply, "firstBatch");
            // $group makes no group out of no documents, so an empty or unknown collection gives
            // an empty batch rather than a row with n of 0.
            if (d && d->size() > 0) b.add(&result);
            b.close(reply, db_ + "." + collection, 0);
            bson_destroy(&result);
        }

        // A number's value, for the comparisons of a look-up.
        static bool numeric(const bson_iter_t* it, double* out) {
            // int32, int64 and double values become doubles, so that 5, 5 as int64 and 5.0 compare
            // equal, as they do in the server's query language. An int32 converts exactly.
            if (!BSON_ITER_HOLDS_NUMBER(it)) return false;
            *out = bson_iter_as_double(it);
            return true;
        }

        static bool type_listed(const bson_iter_t* spec, bson_type_t type) {
            // spec is one type number or an array of them, as $type takes either. Type names given
            // as strings are not recognised.
            bson_iter_t list;
            if (BSON_ITER_HOLDS_ARRAY(spec) && bson_iter_recurse(spec, &list)) {
                while (bson_iter_next(&list))
                    if (BSON_ITER_HOLDS_INT32(&list) && bson_iter_int32(&list) == static_cast<int32_t>(type)) return true;
                return false;
            }
            return BSON_ITER_HOLDS_INT32(spec) && bson_iter_int32(spec) == static_cast<int32_t>(type);
        }

        // Whether the field's value `id` (null: none) meets one term of a
        // look-up: 1 yes, 0 no, -1 a term not served.
        static int meets(const bson_iter_t* id, const bson_iter_t* term) {
            double a = 0, b = 0;
            // A term that is not a document is a plain value to equal: numbers compare by value
            // across their types, strings byte by byte, and other types are not served.
            if (!BSON_ITER_HOLDS_DOCUMENT(term)) {
                if (!id) return 0;
                if (numeric(term, &b)) return numeric(id, &a) && a == b ? 1 : 0;
                if (!BSON_ITER_HOLDS_UTF8(term)) return -1;
                return BSON_ITER_HOLDS_UTF8(id) && std::strcmp(bson_iter_utf8(id, nullptr), bson_iter_utf8(term, nullptr)) == 0;
            }
            bson_iter_t op;
            if (!bson_iter_recurse(term, &op)) return -1;
            while (bson_iter_next(&op)) {
                const std::string_view name = bson_iter_key(&op);
                // Stays -1 for an operator that no branch below knows, which makes the whole term
                // not served.
                int met = -1;
                if (name == "$eq") {
                    met = meets(id, &op);
                } else if (name == "$in") {
                    bson_iter_t value;
                    if (!BSON_ITER_HOLDS_ARRAY(&op) || !bson_iter_recurse(&op, &value)) return -1;
                    // An empty list is met by nothing. The loop ends at the first value that
                    // matches or is not served; a document in the list is not served, as meets()
                    // would take its fields for operators.
                    met = 0;
                    while (met == 0 && bson_iter_next(&value))
                        met = BSON_ITER_HOLDS_DOCUMENT(&value) ? -1 : meets(id, &value);
                } else if (name == "$type") {
                    met = id && type_listed(&op, bson_iter_type(id));
                } else if (name == "$exists") {
                    // The one operator besides $not that a missing field can satisfy: {$exists:
                    // false} is met when id is null.
                    met = (id != nullptr) == bson_iter_as_bool(&op);
                } else if (name == "$not") {
                    bson_iter_t inner;
                    if (!BSON_ITER_HOLDS_DOCUMENT(&op) || !bson_iter_recurse(&op, &inner) || !bson_iter_next(&inner) ||
                        std::string_view(bson_iter_key(&inner)) != "$type")
                        return -1;
                    // A document without the field meets the negation, since it has no type that
                    // could be listed.
                    met = !(id && type_listed(&inner, bson_iter_type(id)));
                } else if (name == "$gte" || name == "$lte" || name == "$gt" || name == "$lt") {
                    if (!numeric(&op, &b)) return -1;
                    // A missing field or a value that is no number fails a range; it is not an
                    // error.
                    met = id && numeric(id, &a) &&
                          (name == "$gte" ? a >= b : name == "$lte" ? a <= b : name == "$gt" ? a > b : a < b);
                }
                // The operators of a term are joined by AND, so the first that is not met decides.
                // For the value 12 and {$gte: 5, $lt: 10}, $gte gives 1, $lt gives 0, and 0 is
                // returned.
                if (met != 1) return met;
            }
            return 1;
        }

        // A field's values in a collection: its numbers' positions, and the
        // types present.
        struct Index {
            // Maps a number to the positions of the documents that hold it, several when the value
            // repeats. Values that are not numbers appear in types alone, so a term on them has to
            // walk the collection.
            std::unordered_multimap<double, size_t> by_number;
            std::set<bson_type_t> types;
        };

        // Builds the index at the first look-up on this field and keeps it. The lock is held
        // during the build, so a second connection waits instead of building it again. The
        // reference outlives the lock: the Index is on the heap and its entry is never replaced or
        // removed.
        const Index& index_of(const std::string& collection, const std::string& field, const Documents& stored) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The NUL between the two names keeps pairs apart that would otherwise join alike,
            // such as ab with c and a with bc.
            std::unique_ptr<Index>& index = indexes_[collection + '\0' + field];
            if (!index) {
                index = std::make_unique<Index>();
                bson_t doc;
                for (size_t i = 0; i < stored.size(); ++i) {
                    stored.at(i, &doc);
                    bson_iter_t id;
                    if (!bson_iter_init_find(&id, &doc, field.c_str())) {
                        // BSON_TYPE_EOD is no value's type, so here it marks that some documents
                        // lack the field.
                        index->types.insert(BSON_TYPE_EOD);
                        continue;
                    }
                    index->types.insert(bson_iter_type(&id));
                    double value = 0;
                    if (numeric(&id, &value)) index->by_number.emplace(value, i);
                }
            }
            return *index;
        }

        // False when no value of the types present can meet the term.
        static bool could_meet(const bson_iter_t* term, const std::set<bson_type_t>& types) {
            bson_iter_t op;
            // Looks at $type and at $not around $type; other operators rule nothing out, so true
            // means perhaps, and meets() still has to test each document.
            if (!BSON_ITER_HOLDS_DOCUMENT(term) || !bson_iter_recurse(term, &op)) return true;
            while (bson_iter_next(&op)) {
                const std::string_view name = bson_iter_key(&op);
                bson_iter_t inner;
                const bool negated = name == "$not" && BSON_ITER_HOLDS_DOCUMENT(&op) && bson_iter_recurse(&op, &inner) &&
                                     bson_iter_next(&inner) && std::string_view(bson_iter_key(&inner)) == "$type";
                if (name != "$type" && !negated) continue;
                // $type needs a type that is present and listed, $not one that is present and not
                // listed. In a collection whose values are all int32 (type 16), {$type: [2]} and
                // {$not: {$type: [16]}} both find none, and the walk is spared.
                bool any = false;
                for (bson_type_t type : types)
                    if (type != BSON_TYPE_EOD && type_listed(negated ? &inner : &op, type) != negated) any = true;
                if (!any) return false;
            }
            return true;
        }

        // The numbers of an $in that is a term's only condition, else false.
        static bool numbers_listed(const bson_iter_t* term, std::vector<double>* out) {
            bson_iter_t op, value;
            if (!BSON_ITER_HOLDS_DOCUMENT(term) || !bson_iter_recurse(term, &op) || !bson_iter_next(&op) ||
                std::string_view(bson_iter_key(&op)) != "$in" || !BSON_ITER_HOLDS_ARRAY(&op) ||
                !bson_iter_recurse(&op, &value))
                return false;
            // A copy looks ahead for a second operator. {$in: [1, 2], $gte: 2} must not be
            // answered from the list alone, so it is left to the walk.
            bson_iter_t rest = op;
            if (bson_iter_next(&rest)) return false;
            double number = 0;
            while (bson_iter_next(&value)) {
                // Numbers read before this one stay in *out; the caller uses the vector only when
                // the result is true. An empty list gives true with no numbers, and so selects
                // nothing.
                if (!numeric(&value, &number)) return false;
                out->push_back(number);
            }
            return true;
        }

        // The documents a look-up by one field selects, in the collection's
        // order: false for a filter not served.
        bool select(const std::string& collection, const Documents& stored, const bson_t* filter,
                    std::vector<size_t>* out) {
            // The terms are iterators into the filter's bytes, so the filter must stay in place
            // until the selection is done.
            std::vector<bson_iter_t> terms;
            bson_iter_t it, list;
            if (bson_count_keys(filter) != 1 || !bson_iter_init(&it, filter) || !bson_iter_next(&it)) return false;
            std::string field = bson_iter_key(&it);
            // A dotted path would need a descent into sub-documents, while the index and the walk
            // look at top-level fields.
            if (field.find('.') != std::string::npos) return false;
            if (field[0] != '$') {
                terms.push_back(it);
            } else if (field == "$or" && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &list)) {
                // Emptied so that the first clause sets the field; each later clause must name the
                // same one, because a single index serves the whole $or.
                field.clear();
                while (bson_iter_next(&list)) {
                    bson_t clause;
                    uint32_t length = 0;
                    const uint8_t* data = nullptr;
                    if (!BSON_ITER_HOLDS_DOCUMENT(&list)) return false;
                    bson_iter_document(&list, &length, &data);
                    bson_iter_t term;
                    if (!bson_init_static(&clause, data, length) || bson_count_keys(&clause) != 1 ||
                        !bson_iter_init(&term, &clause) || !bson_iter_next(&term))
                        return false;
                    if (field.empty()) field = bson_iter_key(&term);
                    if (field != bson_iter_key(&term) || field[0] == '$' || field.find('.') != std::string::npos)
                        return false;
                    terms.push_back(term);
                }
            } else {
                return false;
            }
            // Fetched even when the terms turn out not to be numbers, as could_meet needs the
            // types it recorded.
            const Index& index = index_of(collection, field, stored);
            // A set of positions, for two reasons: it puts them in the collection's order, and it
            // counts a document once when several terms or repeated values select it. With _id
            // equal to the position, {$in: [7, 3, 7]} gives 3 and 7.
            std::set<size_t> chosen;
            for (const bson_iter_t& term : terms) {
                std::vector<double> values;
                double value = 0;
                // A bare number is handled as an $in of one value.
                if (numeric(&term, &value)) values.push_back(value);
                if (!values.empty() || numbers_listed(&term, &values)) {
                    for (double number : values) {
                        const auto [from, to] = index.by_number.equal_range(number);
                        for (auto i = from; i != to; ++i) chosen.insert(i->second);
                    }
                    continue;
                }
                // Another term: only where some value could meet it is the
                // collection walked.
                const bool possible = could_meet(&term, index.types);
                if (!possible) continue;
                bson_t doc;
                // The costly path: each such term reads the whole collection once.
                for (size_t i = 0; i < stored.size(); ++i) {
                    stored.at(i, &doc);
                    bson_iter_t id;
                    const int met = meets(bson_iter_init_find(&id, &doc, field.c_str()) ? &id : nullptr, &term);
                    if (met == -1) return false;
                    if (met == 1) chosen.insert(i);
                }
            }
            out->assign(chosen.begin(), chosen.end());
            return true;
        }

        void find(const bson_t* body, const std::string& collection, bson_t* reply) {
            bson_t filter, projection;
            std::vector<size_t> selected;
            // The filter is applied to the documents as stored, before the projection, so a find
            // may filter on a field that it does not return. The positions stay right afterwards,
            // as projected() makes one document for each stored one, in the same order.
            const bool filtered = document(body, "filter", &filter) && !bson_empty(&filter);
            const Documents* stored = lookup(collection);
            if (filtered && (!stored || !select(collection, *stored, &filter, &selected))) {
                char* json = bson_as_relaxed_extended_json(&filter, nullptr);
                std::fprintf(stderr, "in-memory server: find filter not served: %s\n", json);
                bson_free(json);
                return fail(reply, 2, "in-memory server: find serves the empty filter only");
            }
            // Leaving out one of these silently would give other rows, or another order, than the
            // client asked for.
            for (const char* unserved : {"sort", "skip", "min", "max", "hint"}) {
                bson_iter_t it;
                if (bson_iter_init_find(&it, body, unserved)) {
                    std::fprintf(stderr, "in-memory server: find option not served: %s\n", unserved);
                    return fail(reply, 2, std::string("in-memory server: find option not served: ") + unserved);
                }
            }
            // Stands in for a collection that does not exist: a find without a filter on it gives
            // an empty result, not an error.
            static const Documents none;
            const Documents* d = stored;
            if (d && document(body, "projection", &projection) && !bson_empty(&projection)) {
                d = projected(collection, *d, &projection, reply);
                // projected() has already put the error in the reply.
                if (!d) return;
            }
            auto c = std::make_unique<Cursor>();
            // The chosen documents are copied side by side, so that batch() can serve a filtered
            // find like any other, as a run of positions. The cursor owns the copy, which is freed
            // with it.
            if (filtered) {
                c->owned = std::make_unique<Documents>();
                bson_t doc;
                for (size_t i : selected) {
                    d->at(i, &doc);
                    c->owned->starts.push_back(c->owned->bytes.size());
                    c->owned->bytes.insert(c->owned->bytes.end(), bson_get_data(&doc), bson_get_data(&doc) + doc.len);
                }
                d = c->owned.get();
            }
            c->source = d ? d : &none;
            c->next = 0;
            c->end = c->source->size();
            c->ns = db_ + "." + collection;
            const int64_t limit = number(body, "limit", 0);
            // 0 means no limit, and a negative limit counts by its size. The limit shortens the
            // cursor itself, so it holds across all its batches and not for each one.
            if (limit != 0) c->end = std::min<size_t>(c->end, static_cast<size_t>(limit < 0 ? -limit : limit));
            int64_t size = number(body, "batchSize", first_batch);
            // Here a batchSize that is zero or negative is served as the default of 101.
            if (size <= 0) size = first_batch;
            bool single = false;
            bson_iter_t it;
            if (bson_iter_init_find(&it, body, "singleBatch")) single = bson_iter_as_bool(&it);
            batch(std::move(c), size, "firstBatch", single, reply);
        }

        // The collection as the projection shapes it, made on the first find
        // that asks for it and kept, so that serving it costs no more than
        // serving the documents as stored; null, with the error in reply,
        // for a projection that is not served.
        const Documents* projected(const std::string& collection, const Documents& stored, const bson_t* spec,
                                   bson_t* reply) {
            // A projection either includes or excludes: the tree holds the named paths, and
            // exclude says whether they are dropped or kept. _id is left out of the tree until the
            // direction is known, because it may be switched off in an inclusion.
            Projection projection;
            bool any_included = false, any_excluded = false, id_asked = false, with_id = true;
            bson_iter_t it;
            for (bson_iter_init(&it, spec); bson_iter_next(&it);) {
                if (!BSON_ITER_HOLDS_NUMBER(&it) && !BSON_ITER_HOLDS_BOOL(&it)) {
                    fail(reply, 2, "in-memory server: projection expressions not served");
                    return nullptr;
                }
                const bool keep = BSON_ITER_HOLDS_BOOL(&it) ? bson_iter_bool(&it) : bson_iter_as_int64(&it) != 0;
                const std::string key = bson_iter_key(&it);
                if (key == "_id") {
                    with_id = keep;
                    id_asked = keep;
                    continue;
                }
                (keep ? any_included : any_excluded) = true;
                projection.add(key);
            }
            if (any_included && any_excluded) {
                fail(reply, 31254, "Cannot do exclusion on field in inclusion projection");
                return nullptr;
            }
            // {_id: 1} alone is an inclusion although no other field is named, which is what
            // id_asked records; {_id: 0} alone is an exclusion.
            const bool exclude = !any_included && !id_asked;
            // _id joins the tree when that gives what was asked. {v: 1} includes and wants _id:
            // added, so kept. {v: 1, _id: 0}: not added, so dropped. {v: 0} excludes and wants
            // _id: not added, so kept. {_id: 0}: added, so dropped.
            if (exclude != with_id) projection.add("_id");
            // The canonical form writes number types out, so the same projection sent with int32
            // and with int64 makes two entries: more memory, but the same documents.
            char* json = bson_as_canonical_extended_json(spec, nullptr);
            const std::string key = collection + "\n" + json;
            bson_free(json);
            // Held while the copy is made, so that connections asking for the same projection
            // share one. The first such find is slow for that reason, and other work that needs
            // the lock waits for it.
            std::lock_guard<std::mutex> lock(mutex_);
            std::unique_ptr<Documents>& shaped = shaped_[key];
            if (!shaped) {
                shaped = std::make_unique<Documents>();
                bson_t doc, out = BSON_INITIALIZER;
                for (size_t i = 0; i < stored.size(); ++i) {
                    stored.at(i, &doc);
                    // Clears out for the next document but lets it be used again, rather than
                    // building a new one each time.
                    bson_reinit(&out);
                    bson_iter_init(&it, &doc);
                    project(&it, projection, exclude, &out);
                    shaped->starts.push_back(shaped->bytes.size());
                    shaped->bytes.insert(shaped->bytes.end(), bson_get_data(&out), bson_get_data(&out) + out.len);
                }
                bson_destroy(&out);
            }
            // Usable without the lock, since entries of shaped_ are never removed or remade.
            return shaped.get();
        }

        void get_more(int64_t id, int64_t size, bson_t* reply) {
            std::unique_ptr<Cursor> c;
            {
                // The cursor is taken out of the map, so two requests cannot advance the same one.
                // The lock must be released before batch() runs, because batch() takes it again to
                // store the cursor and mutex_ is not recursive.
                std::lock_guard<std::mutex> lock(mutex_);
                const auto found = cursors_.find(id);
                if (found == cursors_.end()) return fail(reply, 43, "cursor id " + std::to_string(id) + " not found");
                c = std::move(found->second);
                cursors_.erase(found);
            }
            // Without a batchSize the count is in effect unbounded, and the size test in batch()
            // ends the reply.
            batch(std::move(c), size > 0 ? size : LONG_MAX, "nextBatch", false, reply);
        }

        // Appends the field `it` as the projection keeps it.
        static void project_field(bson_iter_t* it, const Projection* p, bool exclude, bson_t* out) {
            // p is the field's node in the projection, null when it is not named. For {a: {b: 1,
            // c: 2}} and the path a.b, an inclusion gives {a: {b: 1}} and an exclusion {a: {c:
            // 2}}.
            if (p && p->leaf) {
                if (!exclude) bson_append_iter(out, nullptr, 0, it);
                return;
            }
            if (!p) {
                if (exclude) bson_append_iter(out, nullptr, 0, it);
                return;
            }
            if (!BSON_ITER_HOLDS_DOCUMENT(it)) {
                // Paths below a field that is no document select nothing in it.
                if (exclude) bson_append_iter(out, nullptr, 0, it);
                return;
            }
            bson_iter_t child;
            bson_t sub;
            bson_iter_recurse(it, &child);
            // The sub-document is written even when nothing in it is kept: {a: {c: 2}} under an
            // inclusion of a.b becomes {a: {}}.
            bson_append_document_begin(out, bson_iter_key(it), -1, &sub);
            project(&child, *p, exclude, &sub);
            bson_append_document_end(out, &sub);
        }

        static void project(bson_iter_t* it, const Projection& p, bool exclude, bson_t* out) {
            // it must stand before the first field. Fields come out in the document's order, not
            // the projection's, and project_field calls back here for each nested level.
            while (bson_iter_next(it)) {
                const auto found = p.fields.find(std::string_view(bson_iter_key(it)));
                project_field(it, found == p.fields.end() ? nullptr : &found->second, exclude, out);
            }
        }

        // Takes over the cursor, fills one reply and keeps the cursor only if documents remain.
        // With 250 small documents and no batchSize, the first reply holds 101 and a cursor id,
        // and the getMore after it holds the other 149 and id 0.
        void batch(std::unique_ptr<Cursor> c, int64_t size, const char* name, bool single, bson_t* reply) {
            Batch b(reply, name);
            bson_t doc;
            for (int64_t i = 0; i < size && c->next < c->end; ++i) {
                c->source->at(c->next, &doc);
                // The first document is sent whatever its size; otherwise a very large one would
                // give empty batches for ever. The 64 bytes leave room for the element's key and
                // the closing bytes.
                if (i > 0 && b.docs.len + doc.len + 64 > static_cast<uint32_t>(max_document)) break;
                b.add(&doc);
                ++c->next;
            }
            // Copied because c may be moved into the map below, while close() still needs the
            // name.
            const std::string ns = c->ns;
            int64_t id = 0;
            if (!single && c->next < c->end) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A cursor that goes on gets a new id with each batch, and the reply carries it.
                // The ids start at 1, so none is mistaken for the 0 that means finished.
                id = next_cursor_++;
                cursors_[id] = std::move(c);
            }
            b.close(reply, ns, id);
        }

        std::string db_;
        // A std::map keeps its elements in place, so pointers to these Documents, held by cursors,
        // stay valid.
        std::map<std::string, Documents> collections_;
        // Guards the four members below it. A method holding it must not call index_of, projected,
        // get_more or batch, which lock it themselves.
        std::mutex mutex_;
        std::map<int64_t, std::unique_ptr<Cursor>> cursors_;
        // One whole projected copy for each collection and projection asked for, kept until the
        // process ends, so memory grows with the number of different projections.
        std::map<std::string, std::unique_ptr<Documents>> shaped_;
        std::map<std::string, std::unique_ptr<Index>> indexes_;
        int64_t next_cursor_ = 1;
    };

    int port_ = 0;
    // The child's pid, which the destructor signals and waits for.
    pid_t pid_ = -1;
};

} // namespace bench
