<?php
// PHP's odbc extension through the driver: odbc_exec and odbc_fetch_array
// over mixed documents (texts, Int32, Int64 and doubles in one column, NULL,
// missing fields, dates with milliseconds, non-ASCII and astral text, a
// sub-document), compared with the documents as pymongo reads them;
// odbc_field_name, odbc_field_type, odbc_field_len and odbc_field_scale
// against what SQLDescribeCol and SQL_DESC_TYPE_NAME say (describe_columns),
// and the SQL types against the BSON types stored; odbc_prepare and
// odbc_execute writing rows, read back with pymongo. Also a collection whose
// sample holds only 'ab' and whose later documents hold longer texts: read
// whole and written whole.
//
// Usage: php php_odbc.php DESCRIBE_COLUMNS DSN. The caller points unixODBC at
// its configuration with ODBCSYSINI and ODBCINI and names the test server in
// TV_TEST_SERVER_DIR. Exits non-zero when a case fails, each failure naming
// its case.

$describe = $argv[1];
$dsn = $argv[2];
$here = __DIR__;
$failures = [];

function fail($case, $message) {
    global $failures;
    $failures[] = "$case: $message";
}

// mongo_docs.py COMMAND COLLECTION [MORE...], with input on its stdin; its
// output, or null when it failed.
function mongo_docs($command, $collection, $input = '', $more = []) {
    global $here;
    $argv = array_merge(['/usr/bin/python3', "$here/mongo_docs.py", $command, $collection], $more);
    $process = proc_open($argv, [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $output = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    return proc_close($process) == 0 ? $output : null;
}

// Writes the documents (extended-JSON lines) as the collection's, their
// first $sampled being the sample; ends the run when that fails.
function load($collection, $lines, $sampled) {
    if (mongo_docs('load', $collection, $lines, [(string) $sampled]) === null) {
        fwrite(STDERR, "FAIL loading $collection: mongo_docs.py load failed\n");
        exit(1);
    }
}

// The collection's documents as pymongo reads them: [_id][path] = [BSON type, text].
function stored($collection) {
    $docs = [];
    foreach (explode("\n", rtrim(mongo_docs('fields', $collection), "\n")) as $line) {
        if ($line === '') continue;
        [$id, $path, $type, $text] = explode("\t", $line, 4);
        $docs[$id][$path] = [$type, $text];
    }
    return $docs;
}

// A timestamp's text ('YYYY-MM-DD hh:mm:ss' and up to three more digits) as
// milliseconds since 1970, or null when it is no such text.
function text_ms($text) {
    if (!preg_match('/^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?:\.(\d{1,3}))?$/', $text, $m)) return null;
    $seconds = (new DateTimeImmutable($m[1], new DateTimeZone('UTC')))->getTimestamp();
    return $seconds * 1000 + (int) str_pad($m[2] ?? '0', 3, '0');
}

// A sub-document's text as the driver gives it, as [path] = text of each
// scalar it holds, the way mongo_docs.py prints them.
function json_fields($value, $prefix) {
    $out = [];
    foreach ($value as $key => $v) {
        if (is_array($v)) {
            $out += json_fields($v, "$prefix$key.");
        } else {
            $out["$prefix$key"] = is_float($v) ? $v : (string) $v;
        }
    }
    return $out;
}

// What is wrong with the text a column gave for a stored field ([type,
// text], or null when missing), or null when it is the stored value.
function difference($sql_type, $path, $field, $doc, $got) {
    $approximate = in_array($sql_type, [SQL_FLOAT, SQL_REAL, SQL_DOUBLE]);
    if ($field === null || $field[0] === 'null') {
        return $got === null ? null : "expected NULL";
    }
    if ($got === null) return "NULL";
    [$type, $text] = $field;
    if ($type === 'document') {
        $decoded = json_decode($got, true);
        $want = [];
        foreach ($doc as $p => [$t, $x]) {
            if (str_starts_with($p, "$path.") && $t !== 'null' && $t !== 'document') {
                $want[substr($p, strlen($path) + 1)] = $t === 'double' ? (float) $x : $x;
            }
        }
        return is_array($decoded) && json_fields($decoded, '') == $want ? null : "not the sub-document";
    }
    if ($type === 'date') return text_ms($got) === (int) $text ? null : "not the date $text ms";
    if ($approximate && $type !== 'string') {
        return is_numeric($got) && (float) $got === (float) $text ? null : "not the number $text";
    }
    return $got === $text ? null : "expected '$text'";
}

// SQLDescribeCol's answers for the statement and the columns' SQL_DESC_TYPE_NAME:
// [name, SQL type, size, digits, type name] each.
function described($sql) {
    global $describe, $dsn;
    exec(escapeshellarg($describe) . ' ' . escapeshellarg("DSN=$dsn") . ' ' . escapeshellarg($sql), $lines, $code);
    return $code == 0 ? array_map(fn($l) => explode("\t", $l), $lines) : null;
}

// Reads the collection with odbc_exec and odbc_fetch_array and compares
// every row with the stored documents; [column => [path, SQL type]] names
// the document field each column shows (a sub-document's field as 'sub.a')
// and the SQL type it is to be described with. Checks the columns'
// descriptions against SQLDescribeCol's.
function check_read($case, $connection, $collection, $columns) {
    $sql = 'SELECT ' . implode(', ', array_keys($columns)) . " FROM $collection ORDER BY _id";
    $result = odbc_exec($connection, $sql);
    if (!$result) return fail($case, "odbc_exec: " . odbc_errormsg($connection));
    $description = described($sql);
    if ($description === null || count($description) != odbc_num_fields($result)) {
        return fail($case, "describe_columns gave no description of $sql");
    }
    $types = [];
    foreach ($description as $i => [$name, $sql_type, $size, $digits, $type_name]) {
        $n = $i + 1;
        $php = [odbc_field_name($result, $n), odbc_field_type($result, $n), odbc_field_len($result, $n),
                odbc_field_scale($result, $n)];
        if ($php != [$name, $type_name, (int) $size, (int) $digits]) {
            fail($case, "column $n described as " . json_encode($php) . ", SQLDescribeCol says "
                 . json_encode([$name, $type_name, (int) $size, (int) $digits]));
        }
        if ((int) $sql_type !== ($columns[$name][1] ?? null)) {
            fail($case, "column $name has SQL type $sql_type, expected " . ($columns[$name][1] ?? 'no such column'));
        }
        $types[$name] = (int) $sql_type;
    }
    $docs = stored($collection);
    $seen = [];
    while ($row = odbc_fetch_array($result)) {
        $id = $row['_id'];
        $seen[] = $id;
        if (!isset($docs[$id])) {
            fail($case, "_id $id: no such document");
            continue;
        }
        foreach ($columns as $column => [$path, $sql_type]) {
            if (!array_key_exists($column, $row)) {
                fail($case, "_id $id: no $column in the fetched row");
                continue;
            }
            $problem = difference($types[$column], $path, $docs[$id][$path] ?? null, $docs[$id], $row[$column]);
            if ($problem !== null) {
                $got = $row[$column] === null ? 'NULL' : strlen($row[$column]) . " bytes '"
                       . (preg_match('//u', $row[$column]) ? $row[$column] : bin2hex($row[$column])) . "'";
                fail($case, "_id $id, $column: got $got, $problem");
            }
        }
    }
    $ids = array_map('strval', array_keys($docs));
    if ($seen != $ids) {
        fail($case, "rows _id " . implode(',', $seen) . ", documents _id " . implode(',', $ids));
    }
}

// Runs the prepared statement over each row of parameters, then compares
// the stored documents with $want: [_id => [path => [BSON type, text]]], a
// path left out being missing.
function check_writes($case, $connection, $collection, $sql, $rows, $want) {
    $statement = odbc_prepare($connection, $sql);
    if (!$statement) return fail($case, "odbc_prepare: " . odbc_errormsg($connection));
    foreach ($rows as $i => $parameters) {
        if (!odbc_execute($statement, $parameters)) fail($case, "odbc_execute of row $i: " . odbc_errormsg($connection));
    }
    $docs = stored($collection);
    foreach ($want as $id => $fields) {
        $doc = $docs[$id] ?? [];
        unset($doc['_id']);
        ksort($doc);
        ksort($fields);
        if ($doc != $fields) {
            fail($case, "_id $id stored " . json_encode($doc, JSON_UNESCAPED_UNICODE) . ", expected "
                 . json_encode($fields, JSON_UNESCAPED_UNICODE));
        }
    }
}

$connection = odbc_connect("DSN=$dsn", '', '');
if (!$connection) {
    fwrite(STDERR, "odbc_connect: " . odbc_errormsg() . "\n");
    exit(1);
}

// Mixed documents, all of them sampled: a column of Int32, Int64 and
// doubles is DOUBLE, a sub-document a long text and a column of each of
// its fields.
$mixed = ['_id' => ['_id', SQL_INTEGER], 's' => ['s', SQL_VARCHAR], 'i32' => ['i32', SQL_INTEGER],
          'i64' => ['i64', SQL_BIGINT], 'd' => ['d', SQL_DOUBLE], 'n' => ['n', SQL_DOUBLE],
          'ts' => ['ts', SQL_TYPE_TIMESTAMP], 'sub' => ['sub', SQL_LONGVARCHAR], 'sub_a' => ['sub.a', SQL_INTEGER],
          'sub_b' => ['sub.b', SQL_VARCHAR]];
load('mixed', file_get_contents("$here/client_documents.jsonl"), 5);
check_read('read mixed', $connection, 'mixed', $mixed);

// INSERT and UPDATE with parameters, each value stored in its column's type.
$ms = fn($text) => (string) text_ms($text);
check_writes('odbc_execute INSERT', $connection, 'mixed',
             'INSERT INTO mixed (_id, s, i32, i64, d, n, ts) VALUES (?, ?, ?, ?, ?, ?, ?)', [
                 [10, 'Bjørn 😀 中', 2147483647, '5000000002', 0.1, 7, '2021-03-04 05:06:07.123'],
                 [11, null, null, null, null, null, null],
                 [12, 'a', -5, -9000000000, 1e300, 2.5, '1969-07-20 20:17:40.250'],
             ], [
                 10 => ['s' => ['string', 'Bjørn 😀 中'], 'i32' => ['int32', '2147483647'],
                        'i64' => ['int64', '5000000002'], 'd' => ['double', '0.1'], 'n' => ['double', '7.0'],
                        'ts' => ['date', $ms('2021-03-04 05:06:07.123')]],
                 11 => [],
                 12 => ['s' => ['string', 'a'], 'i32' => ['int32', '-5'], 'i64' => ['int64', '-9000000000'],
                        'd' => ['double', '1e+300'], 'n' => ['double', '2.5'],
                        'ts' => ['date', $ms('1969-07-20 20:17:40.250')]],
             ]);
check_writes('odbc_execute UPDATE', $connection, 'mixed', 'UPDATE mixed SET s = ?, i64 = ?, ts = ? WHERE _id = ?', [
                 ['zz', '7000000000', '1999-12-31 23:59:59.999', 11],
             ], [
                 11 => ['s' => ['string', 'zz'], 'i64' => ['int64', '7000000000'],
                        'ts' => ['date', $ms('1999-12-31 23:59:59.999')]],
             ]);

// The sample (the first 100 documents) holds only 'ab'; the later documents
// hold a text of 40 characters and one ten times the sampled length.
$wide = '';
for ($i = 1; $i <= 100; $i++) $wide .= "{\"_id\": $i, \"t\": \"ab\"}\n";
$wide .= '{"_id": 101, "t": "' . str_repeat('x', 40) . "\"}\n" . '{"_id": 102, "t": "' . str_repeat('y', 20) . "\"}\n";
load('wide', $wide, 100);
check_read('read past the sample', $connection, 'wide', ['_id' => ['_id', SQL_INTEGER], 't' => ['t', SQL_VARCHAR]]);
check_writes('odbc_execute past the sample', $connection, 'wide', 'INSERT INTO wide (_id, t) VALUES (?, ?)', [
                 [201, str_repeat('w', 40)], [202, 'Bjørn 😀 中 ' . str_repeat('v', 30)],
             ], [
                 201 => ['t' => ['string', str_repeat('w', 40)]],
                 202 => ['t' => ['string', 'Bjørn 😀 中 ' . str_repeat('v', 30)]],
             ]);

odbc_close($connection);
foreach ($failures as $failure) fwrite(STDERR, "FAIL $failure\n");
if ($failures) exit(1);
echo "ok: mixed documents read and written, descriptions as SQLDescribeCol's, texts past the sample whole\n";
